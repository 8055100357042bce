/*
 * Reads a plan of line faults from text and writes one back in the same words. The parser cuts the
 * text at blanks and commas, strips a direction prefix, looks the kind up by name and hands the
 * value to a routine that checks its range and fills the fields that kind uses. The first wrong
 * word ends the parse with a message quoting it, and no partial plan gets out. The writer prints
 * numbers so that they read back as the same values, and shares the name tables with the parser.
 */
#include "portbios/serial/impairment_plan.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace portbios {
namespace {

// Indexed by FaultKind, and searched by the parser, which casts the position found back to the
// enum. The order here and in the enum must change together.
constexpr const char* kKindNames[kFaultKindCount] = {"ber",    "drop",   "double", "noise", "break",
                                                     "glitch", "unplug", "skew",   "delay"};
// In the order of GlitchLine, for the same reason: a position here is cast to the enum and back.
constexpr const char* kLineNames[] = {"cts", "dsr", "dcd", "ri"};

// Bounds that keep a plan meaningful and its faults countable: a rate of
// more events a second than a fast line has characters is no test.
constexpr double kMaxRatePerS = 100'000;
// One hour. It fits 32 bits, so the narrowing in Length loses nothing.
constexpr std::uint32_t kMaxLengthMs = 3'600'000;
constexpr double kMaxSkewPercent = 20;

// Takes a number only if it uses up the whole text: "0.5x" and an empty text give nullopt.
// from_chars also reads "nan" and "inf", so the callers' range checks must turn those away.
std::optional<double> Real(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Reads decimal, or hexadecimal after 0x, so "0x10" is 16. The prefix is cut off first because
// from_chars does not accept it; a bare "0x" is then empty and refused. A minus sign is refused
// too, as the type is unsigned.
std::optional<std::uint64_t> Whole(std::string_view text, std::uint64_t max) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > max) {
        return std::nullopt;
    }
    return value;
}

// Splits "a:b:c" into its parts.
std::vector<std::string_view> Parts(std::string_view value) {
    // Never comes back empty: a text without a colon is one part, and an empty text is one empty
    // part. Neighbouring colons give an empty part between them, which the number readers then
    // refuse. The parts are views into the caller's text.
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t colon = value.find(':');
        parts.push_back(value.substr(0, colon));
        if (colon == std::string_view::npos) return parts;
        value.remove_prefix(colon + 1);
    }
}

struct Word {
    FaultSetting setting;
    std::string error;
};

bool Probability(std::string_view text, double& into) {
    const std::optional<double> p = Real(text);
    // Written as !(p > 0) rather than p <= 0 so that a NaN, for which every comparison is false,
    // is refused as well.
    if (!p || !(*p > 0) || *p > 1) return false;
    into = *p;
    return true;
}

bool Rate(std::string_view text, double& into) {
    const std::optional<double> rate = Real(text);
    if (!rate || !(*rate > 0) || *rate > kMaxRatePerS) return false;
    into = *rate;
    return true;
}

// Writes `into` only on success. The minimum of 1 refuses a fault of no length; jitter passes 0,
// since a delay may have none.
bool Length(std::string_view text, std::uint32_t& into, std::uint32_t min = 1) {
    const std::optional<std::uint64_t> ms = Whole(text, kMaxLengthMs);
    if (!ms || *ms < min) return false;
    into = static_cast<std::uint32_t>(*ms);
    return true;
}

// The value of one kind; the error says what it must be.
std::string ParseValue(FaultSetting& s, std::string_view value) {
    // Fields are written as their parts pass, so a value that fails late can leave the setting
    // half filled. The caller drops the setting whenever an error comes back.
    const std::vector<std::string_view> parts = Parts(value);
    const std::string name = kKindNames[static_cast<std::size_t>(s.kind)];
    switch (s.kind) {
        case FaultKind::Ber:
        case FaultKind::Drop:
        case FaultKind::Double:
            if (parts.size() == 1 && Probability(value, s.probability)) return {};
            return name + " takes a probability above 0 and at most 1, such as " + name + "=1e-4";
        case FaultKind::Noise:
            if (parts.size() == 1 && Rate(value, s.rate_per_s)) return {};
            return "noise takes characters a second, above 0 and at most 100000, such as noise=5";
        case FaultKind::Break:
            if (parts.size() == 2 && Rate(parts[0], s.rate_per_s) && Length(parts[1], s.length_ms))
                return {};
            return "break takes R:MS, breaks a second and each one's milliseconds, such as "
                   "break=0.5:250";
        case FaultKind::Glitch: {
            if (parts.size() == 3) {
                // For "dcd:0.5:200" the loop stops at i = 2, which is GlitchLine::Dcd, then takes
                // a rate of 0.5 and a length of 200. An unknown line, or a bad number after a
                // known one, falls through to the message.
                for (std::size_t i = 0; i < std::size(kLineNames); ++i) {
                    if (parts[0] != kLineNames[i]) continue;
                    s.line = static_cast<GlitchLine>(i);
                    if (Rate(parts[1], s.rate_per_s) && Length(parts[2], s.length_ms)) return {};
                }
            }
            return "glitch takes LINE:R:MS, the line cts, dsr, dcd or ri, glitches a second and "
                   "each one's milliseconds, such as glitch=dcd:0.5:200";
        }
        case FaultKind::Unplug:
            // With a single part the rate keeps its default of 0, which marks a cable pulled once;
            // Rate refuses 0, so a repeating unplug cannot be mistaken for it.
            if (parts.size() == 1 && Length(value, s.length_ms)) return {};
            if (parts.size() == 2 && Rate(parts[0], s.rate_per_s) && Length(parts[1], s.length_ms))
                return {};
            return "unplug takes MS (once) or R:MS (R a second), such as unplug=2000";
        case FaultKind::Skew: {
            // The two range comparisons in the test below also turn away a NaN, as both are false
            // for it.
            const std::optional<double> pct = Real(value);
            if (parts.size() == 1 && pct && *pct >= -kMaxSkewPercent && *pct <= kMaxSkewPercent &&
                *pct != 0) {
                s.skew_percent = *pct;
                return {};
            }
            return "skew takes a percentage from -20 to 20, not 0, such as skew=3";
        }
        case FaultKind::Delay: {
            std::string_view mean = value;
            std::string_view jitter;
            // The sign is either the two UTF-8 bytes of the plus-minus character or "+-". "50+-10"
            // is cut at 2 into mean "50" and jitter "10"; without a sign the whole value is the
            // mean.
            for (const std::string_view sign :
                 {std::string_view("\xC2\xB1"), std::string_view("+-")}) {
                const std::size_t at = value.find(sign);
                if (at == std::string_view::npos) continue;
                mean = value.substr(0, at);
                jitter = value.substr(at + sign.size());
                // An empty jitter means that no sign was written. The "x" is no number, so Length
                // refuses "50+-" instead of taking it for a plain 50.
                if (jitter.empty()) jitter = "x";  // a sign with nothing after it
            }
            // The mean must be read first, because the jitter is compared with the s.length_ms it
            // stores. Jitter at most the mean keeps mean minus jitter from going below 0.
            if (parts.size() == 1 && Length(mean, s.length_ms) &&
                (jitter.empty() || (Length(jitter, s.jitter_ms, 0) && s.jitter_ms <= s.length_ms)))
                return {};
            return "delay takes MS or MS\xC2\xB1J (J at most MS), such as delay=50\xC2\xB1"
                   "10";
        }
    }
    return "unknown kind";
}

// Two settings meet when they share a direction; Both meets everything.
bool Overlap(FaultDirection a, FaultDirection b) {
    return a == FaultDirection::Both || b == FaultDirection::Both || a == b;
}

// The shortest form that reads back the same, a whole number as one.
std::string Number(double value) {
    char text[32];
    // Keeps whole numbers free of an exponent: 100000 would otherwise come out as "1e+05". Below
    // 1e15 a double holds whole numbers exactly.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    // Tries more digits until the text reads back as the same double: 0.5 stops at one digit,
    // 0.125 at three. Seventeen digits are enough for any finite double.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (Real(text) == value) break;
    }
    return text;
}

}  // namespace

// The kind indexes the table unchecked, so it must be one of the enumerators.
const char* FaultKindName(FaultKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

ParsedImpairment ParseImpairment(std::string_view text) {
    ImpairmentPlan plan;
    const auto fail = [](std::string error) {
        return ParsedImpairment{.plan = std::nullopt, .error = std::move(error)};
    };
    std::size_t at = 0;
    while (at < text.size()) {
        // find_first_of gives npos for the last word; the minimum turns that into the end of the
        // text. Setting `at` one past it then ends the loop.
        const std::size_t end = std::min(text.find_first_of(" \t,", at), text.size());
        std::string_view word = text.substr(at, end - at);
        at = end + 1;
        // Separators in a row, as in "drop=0.1, ber=0.2", leave empty words between them.
        if (word.empty()) continue;
        // Joined by appending: g++ -O3 warns of an overlap that cannot
        // happen in "'" + std::string.
        std::string quoted = "'";
        // Copied before the direction prefix is stripped, so that a message shows the word as it
        // was written.
        quoted += word;
        quoted += '\'';
        FaultSetting setting;
        if (word.starts_with("tx:")) {
            setting.direction = FaultDirection::Transmit;
            word.remove_prefix(3);
        } else if (word.starts_with("rx:")) {
            setting.direction = FaultDirection::Receive;
            word.remove_prefix(3);
        }
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos) return fail(quoted + ": expected KIND=VALUE");
        const std::string_view kind = word.substr(0, equals);
        const std::string_view value = word.substr(equals + 1);
        if (kind == "seed") {
            // Both is the default, so any other direction here means that a prefix was given.
            if (setting.direction != FaultDirection::Both) {
                return fail(quoted + ": the seed takes no direction");
            }
            const std::optional<std::uint64_t> seed = Whole(value, UINT64_MAX);
            if (!seed) return fail(quoted + ": the seed is a whole number from 0 to 2^64-1");
            if (plan.seed) return fail(quoted + ": a second seed");
            plan.seed = *seed;
            continue;
        }
        std::size_t k = 0;
        while (k < kFaultKindCount && kind != kKindNames[k]) ++k;
        if (k == kFaultKindCount) {
            return fail(quoted + ": no kind '" + std::string(kind) +
                        "' (ber, drop, double, noise, break, glitch, unplug, skew, delay, seed)");
        }
        setting.kind = static_cast<FaultKind>(k);
        if (setting.kind == FaultKind::Unplug && setting.direction != FaultDirection::Both) {
            return fail(quoted + ": unplug takes no direction (a pulled cable cuts both ways)");
        }
        if (std::string error = ParseValue(setting, value); !error.empty()) {
            return fail(quoted + ": " + error);
        }
        // "tx:ber=0.1 rx:ber=0.2" passes, as the directions differ; "ber=0.1 tx:ber=0.2" fails, as
        // the first already covers transmit. So a plan holds at most one setting of a kind for
        // each direction.
        for (const FaultSetting& earlier : plan.faults) {
            if (earlier.kind == setting.kind && Overlap(earlier.direction, setting.direction)) {
                return fail(quoted + ": " + kKindNames[k] + " is given twice for one direction");
            }
        }
        plan.faults.push_back(setting);
    }
    // An empty text ends here, and so does one that gives only a seed.
    if (plan.faults.empty()) return fail("no fault named (such as ber=1e-4)");
    return {.plan = std::move(plan), .error = {}};
}

// Faults keep their order in the plan. Parsing the text of a parsed plan gives an equal plan,
// because values left out below are those the parser fills in by default.
std::string ImpairmentText(const ImpairmentPlan& plan) {
    std::string text;
    for (const FaultSetting& s : plan.faults) {
        if (!text.empty()) text += ' ';
        if (s.direction == FaultDirection::Transmit) text += "tx:";
        if (s.direction == FaultDirection::Receive) text += "rx:";
        text += FaultKindName(s.kind);
        text += '=';
        switch (s.kind) {
            case FaultKind::Ber:
            case FaultKind::Drop:
            case FaultKind::Double:
                text += Number(s.probability);
                break;
            case FaultKind::Noise:
                text += Number(s.rate_per_s);
                break;
            case FaultKind::Break:
                text += Number(s.rate_per_s) + ":" + std::to_string(s.length_ms);
                break;
            case FaultKind::Glitch:
                text += std::string(kLineNames[static_cast<std::size_t>(s.line)]) + ":" +
                        Number(s.rate_per_s) + ":" + std::to_string(s.length_ms);
                break;
            case FaultKind::Unplug:
                // A rate of 0 is left out, since "0:2000" would be refused when read back.
                if (s.rate_per_s > 0) text += Number(s.rate_per_s) + ":";
                text += std::to_string(s.length_ms);
                break;
            case FaultKind::Skew:
                text += Number(s.skew_percent);
                break;
            case FaultKind::Delay:
                text += std::to_string(s.length_ms);
                if (s.jitter_ms > 0) text += "\xC2\xB1" + std::to_string(s.jitter_ms);
                break;
        }
    }
    if (plan.seed) text += " seed=" + std::to_string(*plan.seed);
    return text;
}

}  // namespace portbios
