#include "portbios/lines/impairment.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "portbios/serial/register_bits.h"

namespace portbios {
namespace {

constexpr std::uint64_t kNanosPerMs = 1'000'000;
constexpr std::uint64_t kMillion = 1'000'000;

// The receiver's sample of bit k lies this many 32nds of a bit past the
// start bit's edge: the bit's middle, and half of one sample of a receiver
// sampling at 16 times the rate, by which it sees the edge late.
constexpr std::uint64_t SampleAt32nds(unsigned k) {
    return 32u * k + 16u + 1u;
}

unsigned StopBitAt(const LineSettings& format) {
    return 1u + format.data_bits + (format.parity == Parity::None ? 0u : 1u);
}

std::uint16_t LowBits(unsigned count) {
    return static_cast<std::uint16_t>((1u << count) - 1u);
}

// -log2 of the draw taken as a number in (0, 1], in 32.32 fixed point: the
// classic bit-by-bit logarithm, squaring the mantissa, on integers alone.
std::uint64_t NegLog2Q32(std::uint64_t draw) {
    const std::uint64_t u = (draw >> 11) + 1;  // 1 .. 2^53, for u / 2^53
    const int whole = 63 - std::countl_zero(u);
    std::uint64_t mantissa = whole >= 31 ? u >> (whole - 31) : u << (31 - whole);  // [1, 2) in Q31
    std::uint64_t fraction = 0;
    for (int bit = 31; bit >= 0; --bit) {
        mantissa = (mantissa * mantissa) >> 31;
        if (mantissa >= (std::uint64_t{1} << 32)) {
            mantissa >>= 1;
            fraction |= std::uint64_t{1} << bit;
        }
    }
    const std::uint64_t log2_q32 = (static_cast<std::uint64_t>(whole) << 32) | fraction;
    return (std::uint64_t{53} << 32) - log2_q32;
}

std::string Hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

const char* SideName(FaultDirection side) {
    switch (side) {
        case FaultDirection::Transmit:
            return " tx";
        case FaultDirection::Receive:
            return " rx";
        case FaultDirection::Both:
            break;
    }
    return "";
}

std::uint64_t StreamSeed(std::uint64_t seed, FaultDirection side, FaultKind kind) {
    const std::uint64_t stream =
        static_cast<std::uint64_t>(side) * 16u + static_cast<std::uint64_t>(kind) + 1u;
    return seed ^ (stream * 0xD1B54A32D192ED03u);
}

std::chrono::nanoseconds Ms(std::uint32_t ms) {
    return std::chrono::nanoseconds(ms * kNanosPerMs);
}

}  // namespace

std::uint64_t FaultRandom::Next() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

std::chrono::nanoseconds FaultRandom::Interval(double rate_per_s) {
    // Products and quotients only, each rounded once as IEEE 754 says.
    constexpr double kLn2 = 0.693147180559945309417;
    constexpr double kQ32 = 4294967296.0;
    const double scale = 1e9 / rate_per_s * kLn2 / kQ32;
    // Held to a century: a rate so low that its next event never comes.
    constexpr double kLongestNs = 3.2e18;
    const double ns = std::min(kLongestNs, static_cast<double>(NegLog2Q32(Next())) * scale);
    return std::chrono::nanoseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(ns)));
}

std::uint64_t FaultRandom::CleanRun(double neg_log2_miss) {
    constexpr double kQ32 = 4294967296.0;
    // Held to what an integer holds: a chance too small ever to hit.
    constexpr double kNever = 9.2e18;
    return static_cast<std::uint64_t>(
        std::min(kNever, static_cast<double>(NegLog2Q32(Next())) / (neg_log2_miss * kQ32)));
}

// -log2(1 - P): on integers as the draws' logarithm is, or, for a chance so
// small that 32 bits of fraction would lose it, P / ln 2 (off by P / 2 of
// itself at most).
double NegLog2Miss(double probability) {
    constexpr double kLn2 = 0.693147180559945309417;
    if (probability < 1e-6) return probability / kLn2;
    if (probability >= 1) return 64;  // every trial hits
    const auto miss_q53 = static_cast<std::uint64_t>((1 - probability) * 9007199254740992.0);
    constexpr double kQ32 = 4294967296.0;
    return static_cast<double>(NegLog2Q32((miss_q53 - 1) << 11)) / kQ32;
}

std::uint16_t WireFrame(std::uint8_t byte, const LineSettings& format) {
    const unsigned data = byte & LowBits(format.data_bits);
    unsigned frame = data << 1;  // the start bit, space, below
    unsigned at = 1u + format.data_bits;
    if (format.parity != Parity::None) {
        const bool odd_ones = (std::popcount(data) & 1) != 0;
        const bool bit = format.parity == Parity::Odd ? !odd_ones : odd_ones;
        frame |= (bit ? 1u : 0u) << at;
        ++at;
    }
    frame |= static_cast<unsigned>(LowBits(format.BitsPerCharacter() - at)) << at;
    return static_cast<std::uint16_t>(frame);
}

FrameReading ReadFrame(std::uint16_t frame, const LineSettings& format) {
    const unsigned length = format.BitsPerCharacter();
    const unsigned stop = StopBitAt(format);
    if ((frame & 1u) != 0) {
        // No start bit where it should be: the next space starts a character.
        unsigned shift = 1;
        while (shift < length && ((frame >> shift) & 1u) != 0) ++shift;
        if (shift >= length) return {.seen = false, .byte = 0, .errors = 0, .is_break = false};
        frame = static_cast<std::uint16_t>((frame >> shift) | (LowBits(shift) << (length - shift)));
    }
    FrameReading reading;
    const unsigned data = (frame >> 1) & LowBits(format.data_bits);
    reading.byte = static_cast<std::uint8_t>(data);
    if (format.parity != Parity::None) {
        const unsigned ones =
            static_cast<unsigned>(std::popcount(data)) + ((frame >> (1u + format.data_bits)) & 1u);
        const bool odd = (ones & 1u) != 0;
        if (odd != (format.parity == Parity::Odd)) reading.errors |= line_status::kParityError;
    }
    if (((frame >> stop) & 1u) == 0) reading.errors |= line_status::kFramingError;
    reading.is_break = (frame & LowBits(stop + 1)) == 0;
    return reading;
}

SkewTolerance SkewToleranceOf(const LineSettings& format) {
    const unsigned length = format.BitsPerCharacter();
    const unsigned samples = StopBitAt(format) + 1;
    // Sample k leaves its bit once the sender's bits run past k + 1 (the
    // stop bit's: past the last stop bit) or fall behind k.
    double fast = 1e9;
    double slow = 0;
    for (unsigned k = 0; k < samples; ++k) {
        const double at = static_cast<double>(SampleAt32nds(k)) / 32.0;
        const unsigned next = k + 1 == samples ? length : k + 1;
        fast = std::min(fast, next / at);
        slow = std::max(slow, k / at);
    }
    return {.fast_percent = (fast - 1) * 100, .slow_percent = (slow - 1) * 100};
}

Impairment::Impairment(const ImpairmentPlan& plan, std::uint64_t seed, TimePoint start)
    : plan_(plan) {
    plan_.seed = seed;
    for (const FaultDirection side : {FaultDirection::Transmit, FaultDirection::Receive}) {
        Side& s = SideOf(side);
        s.ber_random = FaultRandom(StreamSeed(seed, side, FaultKind::Ber));
        s.drop.random = FaultRandom(StreamSeed(seed, side, FaultKind::Drop));
        s.doubled.random = FaultRandom(StreamSeed(seed, side, FaultKind::Double));
        s.delay_random = FaultRandom(StreamSeed(seed, side, FaultKind::Delay));
        s.last_arrival = start;
    }
    for (const FaultSetting& setting : plan_.faults) {
        for (const FaultDirection side : {FaultDirection::Transmit, FaultDirection::Receive}) {
            if (setting.direction != FaultDirection::Both && setting.direction != side) continue;
            if (setting.kind == FaultKind::Unplug && side == FaultDirection::Receive) continue;
            Side& s = SideOf(side);
            switch (setting.kind) {
                case FaultKind::Ber:
                    s.ber_neg_log2_miss = NegLog2Miss(setting.probability);
                    s.ber_clean_bits = s.ber_random.CleanRun(s.ber_neg_log2_miss);
                    break;
                case FaultKind::Drop:
                    s.drop.Set(setting.probability);
                    break;
                case FaultKind::Double:
                    s.doubled.Set(setting.probability);
                    break;
                case FaultKind::Skew: {
                    const auto ppm =
                        static_cast<std::int64_t>(std::llround(setting.skew_percent * 1e4));
                    const auto far_ppm = static_cast<std::uint64_t>(1'000'000 + ppm);
                    // Received: the sender is the far end; sent: the receiver
                    // is, and the sender is slow by as much to it.
                    s.skew_ratio_ppm = static_cast<std::uint32_t>(
                        side == FaultDirection::Receive
                            ? far_ppm
                            : (kMillion * kMillion + far_ppm / 2) / far_ppm);
                    break;
                }
                case FaultKind::Delay:
                    s.delay = Ms(setting.length_ms);
                    s.jitter = Ms(setting.jitter_ms);
                    break;
                case FaultKind::Noise:
                case FaultKind::Break:
                case FaultKind::Glitch:
                case FaultKind::Unplug: {
                    Timer timer;
                    timer.kind = setting.kind;
                    timer.side = setting.kind == FaultKind::Unplug ? FaultDirection::Both : side;
                    timer.rate_per_s = setting.rate_per_s;
                    timer.length = Ms(setting.length_ms);
                    timer.line = setting.line;
                    timer.random = FaultRandom(StreamSeed(seed, timer.side, setting.kind));
                    timer.next = timer.rate_per_s > 0
                                     ? start + timer.random.Interval(timer.rate_per_s)
                                     : start;
                    timers_.push_back(timer);
                    break;
                }
            }
        }
    }
    FindNextTimed();
}

void Impairment::Side::Chance::Set(double probability) {
    neg_log2_miss = NegLog2Miss(probability);
    clean = random.CleanRun(neg_log2_miss);
}

bool Impairment::Side::Chance::Hit() {
    if (!(neg_log2_miss > 0)) return false;
    if (clean > 0) {
        --clean;
        return false;
    }
    clean = random.CleanRun(neg_log2_miss);
    return true;
}

void Impairment::Tell(FaultKind kind, FaultDirection side, TimePoint at, std::string detail) {
    ++counts_[static_cast<std::size_t>(kind)];
    if (!observer_) return;
    std::string text = std::string(FaultKindName(kind)) + SideName(side);
    if (!detail.empty()) text += ": " + detail;
    observer_({.kind = kind, .at = at, .detail = std::move(text)});
}

void Impairment::Pass(FaultDirection side, Passage& passage, const LineSettings& format,
                      TimePoint done) {
    Side& s = SideOf(side);
    if (passage.copies == 0) return;
    if (unplugged_ || s.in_break) {
        passage.copies = 0;  // the unplug or the break is the fault, counted once
        return;
    }
    const auto byte_of = [&format](std::uint16_t frame) {
        return static_cast<std::uint8_t>((frame >> 1) & LowBits(format.data_bits));
    };
    if (s.ber_neg_log2_miss > 0) {
        const unsigned length = format.BitsPerCharacter();
        unsigned flipped = 0;
        std::uint64_t bit = 0;
        while (s.ber_clean_bits < length - bit) {
            bit += s.ber_clean_bits;
            flipped |= 1u << bit;
            ++bit;
            s.ber_clean_bits = s.ber_random.CleanRun(s.ber_neg_log2_miss);
        }
        s.ber_clean_bits -= length - bit;
        if (flipped != 0) {
            const std::uint8_t before = byte_of(passage.frame);
            passage.frame = static_cast<std::uint16_t>(passage.frame ^ flipped);
            std::string bits;
            for (unsigned at = 0; at < length; ++at) {
                if ((flipped & (1u << at)) == 0) continue;
                if (!bits.empty()) bits += ',';
                bits += std::to_string(at);
            }
            // Each bit is a fault of its own; the trace tells them by character.
            const auto count = static_cast<unsigned>(std::popcount(flipped));
            counts_[static_cast<std::size_t>(FaultKind::Ber)] += count - 1;
            Tell(FaultKind::Ber, side, done,
                 (count == 1 ? "bit " : "bits ") + bits + " of " + Hex(before));
        }
    }
    if (s.skew_ratio_ppm != 0) {
        const unsigned length = format.BitsPerCharacter();
        const unsigned samples = StopBitAt(format) + 1;
        if (s.skew_format != format) {
            s.skew_format = format;
            for (unsigned k = 0; k < samples; ++k) {
                const std::uint64_t at = SampleAt32nds(k) * s.skew_ratio_ppm / (32u * kMillion);
                s.skew_bit[k] = static_cast<std::uint8_t>(std::min<std::uint64_t>(at, length));
            }
        }
        // Past the frame: the next character's start bit, space.
        unsigned read =
            static_cast<unsigned>(LowBits(length)) & ~static_cast<unsigned>(LowBits(samples));
        for (unsigned k = 0; k < samples; ++k) {
            read |= (s.skew_bit[k] < length ? (passage.frame >> s.skew_bit[k]) & 1u : 0u) << k;
        }
        const auto sampled = static_cast<std::uint16_t>(read);
        // Read as sent: the frame reads as it did (the common case, looked
        // at without reading it).
        if (sampled != passage.frame) {
            const FrameReading before = ReadFrame(passage.frame, format);
            const FrameReading after = ReadFrame(sampled, format);
            passage.frame = sampled;
            if (after.seen != before.seen || after.byte != before.byte ||
                after.errors != before.errors || after.is_break != before.is_break) {
                Tell(FaultKind::Skew, side, done,
                     Hex(before.byte) + " read as " + (after.seen ? Hex(after.byte) : "nothing") +
                         ((after.errors & line_status::kFramingError) != 0 ? ", framing" : "") +
                         ((after.errors & line_status::kParityError) != 0 ? ", parity" : ""));
            }
        }
    }
    PassRest(s, side, passage, format, done);
}

void Impairment::PassRest(Side& s, FaultDirection side, Passage& passage,
                          const LineSettings& format, TimePoint done) {
    const auto byte_of = [&format](std::uint16_t frame) {
        return static_cast<std::uint8_t>((frame >> 1) & LowBits(format.data_bits));
    };
    if (s.drop.Hit()) {
        passage.copies = 0;
        Tell(FaultKind::Drop, side, done, Hex(byte_of(passage.frame)));
        return;
    }
    if (s.doubled.Hit()) {
        passage.copies = 2;
        Tell(FaultKind::Double, side, done, Hex(byte_of(passage.frame)));
    }
    if (s.delay.count() > 0) {
        std::chrono::nanoseconds late = s.delay;
        if (s.jitter.count() > 0) {
            const auto span = static_cast<std::uint64_t>(2 * s.jitter.count() + 1);
            late += std::chrono::nanoseconds(
                static_cast<std::int64_t>(s.delay_random.Next() % span) - s.jitter.count());
        }
        // Never before the one ahead of it: the order is kept.
        passage.arrives = std::max(passage.arrives + late, s.last_arrival);
        s.last_arrival = passage.arrives;
        // Every character is delayed: each counted, and the first of each
        // second told, with how many others went untold since the last.
        if (s.delay_told && done - *s.delay_told < kDelayToldEvery) {
            ++s.delays_untold;
            ++counts_[static_cast<std::size_t>(FaultKind::Delay)];
            return;
        }
        const auto late_us =
            std::chrono::duration_cast<std::chrono::microseconds>(passage.arrives - done).count();
        std::string detail = Hex(byte_of(passage.frame));
        detail += " by ";
        detail += std::to_string(late_us / 1000);
        detail += '.';
        const std::string fraction = std::to_string(late_us % 1000);
        detail.append(3 - fraction.size(), '0');
        detail += fraction;
        detail += " ms";
        if (s.delays_untold != 0) {
            detail += ", ";
            detail += std::to_string(s.delays_untold);
            detail += " more since the last told";
        }
        s.delay_told = done;
        s.delays_untold = 0;
        Tell(FaultKind::Delay, side, done, std::move(detail));
    }
}

ModemInputs Impairment::Glitched(FaultDirection side, ModemInputs inputs) const {
    const std::optional<GlitchLine> line = SideOf(side).glitching;
    if (!line) return inputs;
    switch (*line) {
        case GlitchLine::Cts:
            inputs.cts = !inputs.cts;
            break;
        case GlitchLine::Dsr:
            inputs.dsr = !inputs.dsr;
            break;
        case GlitchLine::Dcd:
            inputs.dcd = !inputs.dcd;
            break;
        case GlitchLine::Ri:
            inputs.ri = !inputs.ri;
            break;
    }
    return inputs;
}

void Impairment::FindNextTimed() {
    next_timed_.reset();
    for (const Timer& timer : timers_) {
        if (timer.next && (!next_timed_ || *timer.next < *next_timed_)) next_timed_ = timer.next;
    }
}

TimedFault Impairment::TakeTimed() {
    Timer* first = nullptr;
    for (Timer& timer : timers_) {
        if (timer.next && (first == nullptr || *timer.next < *first->next)) first = &timer;
    }
    if (first == nullptr) return {};
    Timer& timer = *first;
    // What is taken here is the next one no more.
    struct Refind {
        Impairment& impairment;
        ~Refind() { impairment.FindNextTimed(); }
    } refind{*this};
    const TimePoint at = *timer.next;
    TimedFault fault{.kind = timer.kind, .side = timer.side, .starts = true, .at = at, .noise = 0};
    const auto next_start = [&timer, at]() -> std::optional<TimePoint> {
        if (!(timer.rate_per_s > 0)) return std::nullopt;
        return at + timer.random.Interval(timer.rate_per_s);
    };
    if (timer.kind == FaultKind::Noise) {
        fault.noise = static_cast<std::uint16_t>(timer.random.Next());
        timer.next = next_start();
        Tell(FaultKind::Noise, timer.side, at, {});
        return fault;
    }
    const bool starts = !timer.active;
    timer.active = starts;
    fault.starts = starts;
    // One at a time: the next starts a while after this one ends.
    timer.next = starts ? std::optional<TimePoint>(at + timer.length) : next_start();
    const std::string length = std::to_string(timer.length.count() / kNanosPerMs) + " ms";
    switch (timer.kind) {
        case FaultKind::Break:
            SideOf(timer.side).in_break = starts;
            if (starts) Tell(FaultKind::Break, timer.side, at, length);
            break;
        case FaultKind::Glitch: {
            constexpr const char* kNames[] = {"CTS", "DSR", "DCD", "RI"};
            if (starts) {
                SideOf(timer.side).glitching = timer.line;
                Tell(FaultKind::Glitch, timer.side, at,
                     std::string(kNames[static_cast<std::size_t>(timer.line)]) + " for " + length);
            } else {
                SideOf(timer.side).glitching.reset();
            }
            break;
        }
        case FaultKind::Unplug:
            unplugged_ = starts;
            if (starts) Tell(FaultKind::Unplug, FaultDirection::Both, at, "for " + length);
            break;
        default:
            break;
    }
    return fault;
}

}  // namespace portbios
