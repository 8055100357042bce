// The faults one port's line is given on demand (impairment_plan.h names
// them), as the simulated line carries them out.
//
// The line asks this model about each character that crosses the port's
// end (Pass) and carries out the faults that come at times of their own
// (NextTimed, TakeTimed): a noise character, a spurious break, an input
// glitching, the cable pulled. The model draws nothing from the clock and
// calls nothing of the line: what it decides is a function of its seed and
// of what it is asked, in that order, so that the same traffic with the same
// seed meets the same faults on every run, machine and build.
//
// The generator is splitmix64 (Steele, Lea and Flood, "Fast splittable
// pseudorandom number generators", 2014), one stream for each kind and
// direction, seeded from the plan's seed and the stream's number: turning a
// second kind on leaves the faults of the first where they were. A chance P
// (of a bit flipping, a character lost) is drawn as the run of clean trials
// before the next hit, geometric, and the times between timed faults are
// exponential (a Poisson process of the rate): both from a fixed-point
// logarithm of the draw, computed on integers, so that no library
// function's rounding can make two machines differ.
//
// A character on the wire is its frame (WireFrame): the start bit, the data
// bits from the lowest, the parity bit, the stop bits. `ber` flips each of
// them with its chance; the receiver then reads the frame as a UART does
// (ReadFrame): the data as it now is, a parity error when the parity no
// longer matches, a framing error when the first stop bit is space, a break
// when the whole frame is space. A start bit turned to mark is not seen: the
// receiver starts at the next space of the frame, the rest reading as mark,
// or sees nothing at all.
//
// `skew` is the far end's clock: the receiver samples each bit in its
// middle, timed by its own clock from the start bit's edge (a receiver
// sampling at 16 times the rate sees the edge half a sample late on
// average), while the bits go by at the sender's. Past the sender's frame
// the line is taken to carry the next character's start bit, as on a busy
// line. The first bit a sample misses is the stop bit, so that the
// tolerance is that of the frame's length: SkewTolerance gives it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "portbios/base/clock.h"
#include "portbios/serial/impairment_plan.h"
#include "portbios/serial/line_settings.h"
#include "portbios/serial/line_signals.h"

namespace portbios {

class FaultRandom {
public:
    FaultRandom() = default;
    explicit FaultRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    // The time to the next event of a Poisson process of `rate_per_s`.
    std::chrono::nanoseconds Interval(double rate_per_s);
    // How many trials pass clean before the next hit, each a hit with the
    // chance whose -log2(1 - P) is `neg_log2_miss` (a geometric draw: the
    // same bits hit as trying each in turn would, drawn once a hit).
    std::uint64_t CleanRun(double neg_log2_miss);

private:
    std::uint64_t state_ = 0;
};

// A character's bits on the wire, the start bit in bit 0.
std::uint16_t WireFrame(std::uint8_t byte, const LineSettings& format);

struct FrameReading {
    bool seen = true;  // false: the receiver found no start bit in it
    std::uint8_t byte = 0;
    std::uint8_t errors = 0;  // line status bits: parity, framing
    bool is_break = false;
};
FrameReading ReadFrame(std::uint16_t frame, const LineSettings& format);

// The largest skews, in percent, a receiver of `format` reads without
// error: the far end fast and slow (the second below zero).
struct SkewTolerance {
    double fast_percent = 0;
    double slow_percent = 0;
};
SkewTolerance SkewToleranceOf(const LineSettings& format);

// A delay is every character's: the trace is told one a second at most.
inline constexpr std::chrono::seconds kDelayToldEvery{1};

// A fault injected, for the trace: "ber tx: bit 3 of 0x41".
struct InjectedFault {
    FaultKind kind = FaultKind::Ber;
    TimePoint at{};
    std::string detail;
};

// A character crossing the port's end.
struct Passage {
    std::uint16_t frame = 0;  // its bits as they now stand, in the sender's format
    unsigned copies = 1;      // 0: lost
    TimePoint arrives{};      // later than it finished when delayed
};

// What a timed fault asks of the line, at `at`.
struct TimedFault {
    FaultKind kind = FaultKind::Noise;              // noise, break, glitch or unplug
    FaultDirection side = FaultDirection::Receive;  // unplug: Both
    bool starts = true;                             // false: a break, glitch or unplug ends
    TimePoint at{};
    std::uint16_t noise = 0;  // noise: random bits, a frame once its start bit is put in
};

class Impairment {
public:
    using Observer = std::function<void(const InjectedFault&)>;

    // Faults from `start` on, drawn from `seed`.
    Impairment(const ImpairmentPlan& plan, std::uint64_t seed, TimePoint start);

    // The plan with the seed in use.
    const ImpairmentPlan& plan() const { return plan_; }
    std::uint64_t seed() const { return *plan_.seed; }
    const FaultCounts& counts() const { return counts_; }
    void SetObserver(Observer observer) { observer_ = std::move(observer); }

    // One character crossing this end: sent by the port (Transmit) or on its
    // way to it (Receive), in the sender's `format`, having finished at
    // `done`.
    void Pass(FaultDirection side, Passage& passage, const LineSettings& format, TimePoint done);

    // The cable is pulled: every line is down and nothing passes.
    bool Unplugged() const { return unplugged_; }
    // `inputs` as a glitch on `side` leaves them: Receive, the port's own;
    // Transmit, its far end's.
    ModemInputs Glitched(FaultDirection side, ModemInputs inputs) const;

    // When the next timed fault comes; nullopt: none will.
    std::optional<TimePoint> NextTimed() const { return next_timed_; }
    // The next timed fault, taken: the model's state (a glitch, a break, the
    // cable) is as it leaves it.
    TimedFault TakeTimed();

private:
    static constexpr std::size_t kSides = 2;  // by Transmit - 1, Receive - 1

    struct Side {
        double ber_neg_log2_miss = 0;      // -log2(1 - P); 0: off
        std::uint64_t ber_clean_bits = 0;  // before the next one flips
        // A chance taken once a character: drawn once a hit, as ber's bits.
        struct Chance {
            double neg_log2_miss = 0;  // 0: off
            std::uint64_t clean = 0;   // characters before the next hit
            FaultRandom random;
            void Set(double probability);
            bool Hit();
        };
        Chance drop, doubled;
        std::uint32_t skew_ratio_ppm = 0;  // 0: off
        // The sender's bit each sample of the receiver's reads, for the
        // format last seen.
        std::optional<LineSettings> skew_format;
        std::array<std::uint8_t, 16> skew_bit{};
        std::chrono::nanoseconds delay{};
        std::chrono::nanoseconds jitter{};
        TimePoint last_arrival{};
        // Every character is late: the trace is told the first of each
        // second (kDelayToldEvery), with how many were late since the one
        // told before.
        std::optional<TimePoint> delay_told;
        std::uint64_t delays_untold = 0;
        bool in_break = false;
        std::optional<GlitchLine> glitching;
        FaultRandom ber_random, delay_random;
    };

    // A fault that comes at times of its own.
    struct Timer {
        FaultKind kind = FaultKind::Noise;
        FaultDirection side = FaultDirection::Receive;
        double rate_per_s = 0;  // 0: once
        std::chrono::nanoseconds length{};
        GlitchLine line = GlitchLine::Cts;
        bool active = false;  // within its length
        std::optional<TimePoint> next;
        FaultRandom random;
    };

    Side& SideOf(FaultDirection side) { return sides_[side == FaultDirection::Transmit ? 0 : 1]; }
    const Side& SideOf(FaultDirection side) const {
        return sides_[side == FaultDirection::Transmit ? 0 : 1];
    }
    void Tell(FaultKind kind, FaultDirection side, TimePoint at, std::string detail);
    // Pass's faults after the frame's: lost, doubled, late.
    void PassRest(Side& s, FaultDirection side, Passage& passage, const LineSettings& format,
                  TimePoint done);
    // The earliest of the timers, kept as they change.
    void FindNextTimed();

    ImpairmentPlan plan_;
    std::array<Side, kSides> sides_{};
    std::vector<Timer> timers_;
    std::optional<TimePoint> next_timed_;
    bool unplugged_ = false;
    FaultCounts counts_{};
    Observer observer_;
};

}  // namespace portbios
