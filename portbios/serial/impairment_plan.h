// Faults a line may be given on demand, as a user writes them: what each
// kind does, in which direction, how often and for how long, and the seed
// the faults are drawn from.
//
//   ber=1e-4 drop=0.001 rx:noise=5 glitch=dcd:0.5:200 skew=3 delay=50±10 seed=7
//
// Words are separated by blanks or commas. A word is KIND=VALUE, or
// seed=S; a kind may carry "tx:" (what the port sends) or "rx:" (what it
// receives) in front, and without one applies both ways:
//
//   ber=P          each bit on the wire flips with probability P
//   drop=P         a character is lost with probability P
//   double=P       a character arrives twice with probability P
//   noise=R        R random characters a second arrive
//   break=R:MS     R spurious breaks a second, each MS long
//   glitch=L:R:MS  input L (cts, dsr, dcd, ri) inverted for MS, R a second
//   unplug=MS      the cable pulled once for MS; unplug=R:MS, R a second
//                  (both ways always: every line down, nothing passes)
//   skew=PCT       the far end's clock off by PCT percent (-20 to 20)
//   delay=MS±J     every character MS late, give or take J, in order
//                  ("+-" may stand for '±')
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portbios {

enum class FaultKind : std::uint8_t {
    Ber,
    Drop,
    Double,
    Noise,
    Break,
    Glitch,
    Unplug,
    Skew,
    Delay
};
inline constexpr std::size_t kFaultKindCount = 9;

// The kind's word: "ber", "drop", ... as a plan and the status write it.
const char* FaultKindName(FaultKind kind);

// Which way a fault acts, seen from the port that has it.
enum class FaultDirection : std::uint8_t { Both, Transmit, Receive };

// The inputs a glitch may hit.
enum class GlitchLine : std::uint8_t { Cts, Dsr, Dcd, Ri };

struct FaultSetting {
    FaultKind kind = FaultKind::Ber;
    FaultDirection direction = FaultDirection::Both;
    double probability = 0;             // ber, drop, double
    double rate_per_s = 0;              // noise, break, glitch, unplug; 0: unplug once
    std::uint32_t length_ms = 0;        // break, glitch, unplug; delay's mean
    std::uint32_t jitter_ms = 0;        // delay
    double skew_percent = 0;            // skew
    GlitchLine line = GlitchLine::Cts;  // glitch

    bool operator==(const FaultSetting&) const = default;
};

struct ImpairmentPlan {
    std::vector<FaultSetting> faults;
    std::optional<std::uint64_t> seed;  // none: one is drawn when it is set

    bool operator==(const ImpairmentPlan&) const = default;
};

struct ParsedImpairment {
    std::optional<ImpairmentPlan> plan;
    std::string error;  // what is wrong, when `plan` is empty
};

// The words of a plan, as above. At least one fault must be named.
ParsedImpairment ParseImpairment(std::string_view text);

// The plan written back in the words it is read from, one way for every
// plan: the seed last, when it has one.
std::string ImpairmentText(const ImpairmentPlan& plan);

// How many faults of each kind were injected, by FaultKind.
using FaultCounts = std::array<std::uint64_t, kFaultKindCount>;

}  // namespace portbios
