// Faults on demand: a line given bit errors meets the same ones on every
// run with a seed and others with another, as many as the chance says, and
// read as a UART reads them; every kind shows where the programs look (the
// line and modem status, the counters); a change takes effect within a
// character, and a clean line is clean again.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "portbios/lines/impairment.h"
#include "portbios/lines/simulated_line.h"
#include "portbios/serial/impairment_plan.h"
#include "portbios/serial/register_bits.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace lines_impairment_test {
namespace {

using namespace std::chrono_literals;

ImpairmentPlan Plan(const std::string& text) {
    ParsedImpairment parsed = ParseImpairment(text);
    EXPECT_TRUE(parsed.plan) << text << ": " << parsed.error;
    return parsed.plan.value_or(ImpairmentPlan{});
}

// One end of a cable that sends a block and keeps what arrives.
class End final : public DeviceClient {
public:
    std::optional<std::uint8_t> NextTransmitByte() override {
        if (next_ == to_send.size()) return std::nullopt;
        return to_send[next_++];
    }
    void Received(std::uint8_t byte, std::uint8_t errors, TimePoint) override {
        got.push_back({byte, errors});
    }
    void BreakReceived(TimePoint) override { ++breaks; }
    void InputsChanged(ModemInputs, TimePoint) override {}

    struct Arrived {
        std::uint8_t byte = 0;
        std::uint8_t errors = 0;
        bool operator==(const Arrived&) const = default;
    };
    std::vector<std::uint8_t> to_send;
    std::vector<Arrived> got;
    unsigned breaks = 0;

private:
    std::size_t next_ = 0;
};

struct BlockRun {
    std::vector<End::Arrived> got;
    unsigned breaks = 0;
    std::uint64_t flipped = 0;
    // Characters whose first stop bit the faults flipped, from the trace's
    // details ("ber rx: bits 3,9 of 0x41").
    std::size_t stop_bits_hit = 0;
};

// `block` sent from endpoint 0 to endpoint 1 of a cable, the receiver's
// end given `plan`.
BlockRun SendBlock(const std::vector<std::uint8_t>& block, const LineSettings& format,
                   const std::string& plan, std::uint64_t seed,
                   std::chrono::nanoseconds after = 1ms) {
    Wiring wiring(2);
    wiring.AddCable(0, 1);
    SimulatedLine line(std::move(wiring));
    End sender, receiver;
    sender.to_send = block;
    std::unique_ptr<ChannelDevice> out = line.Connect(0, sender);
    std::unique_ptr<ChannelDevice> in = line.Connect(1, receiver);
    out->ApplySettings(format);
    in->ApplySettings(format);
    const unsigned stop_bit = 1u + format.data_bits + (format.parity == Parity::None ? 0u : 1u);
    BlockRun run;
    line.SetFaultObserver([&](std::size_t, const InjectedFault& fault) {
        const std::string& d = fault.detail;
        const std::size_t from = d.find(' ', d.find(": ") + 2) + 1;
        std::string bits = "," + d.substr(from, d.find(" of ") - from) + ",";
        if (bits.find("," + std::to_string(stop_bit) + ",") != std::string::npos) {
            ++run.stop_bits_hit;
        }
    });
    line.Impair(1, std::make_unique<Impairment>(Plan(plan), seed, TimePoint{}), TimePoint{});
    out->TransmitReady();
    line.Advance(TimePoint{} + format.TimeFor(block.size()) + after);
    run.got = receiver.got;
    run.breaks = receiver.breaks;
    run.flipped = line.ImpairmentOf(1)->counts()[static_cast<std::size_t>(FaultKind::Ber)];
    return run;
}

std::size_t Counting(const std::vector<End::Arrived>& got, std::uint8_t error) {
    return static_cast<std::size_t>(
        std::count_if(got.begin(), got.end(),
                      [error](const End::Arrived& a) { return (a.errors & error) != 0; }));
}

// Within five standard deviations of the mean of `trials` tries at `p`.
void ExpectBinomial(std::uint64_t count, double trials, double p, const char* what) {
    const double mean = trials * p;
    const double bound = 5 * std::sqrt(trials * p * (1 - p));
    EXPECT_GE(static_cast<double>(count), mean - bound) << what;
    EXPECT_LE(static_cast<double>(count), mean + bound) << what;
}

TEST(LinesImpairment, ABlockAtABitErrorRateMeetsTheSameErrorsOnEveryRunAsTheFrameFormatPredicts) {
    std::vector<std::uint8_t> block(100 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
    constexpr double kP = 1e-4;
    struct Format {
        const char* name;
        LineSettings settings;
    };
    const Format formats[] = {
        {"115200 8N1", {.rate_index = 12, .data_bits = 8, .parity = Parity::None}},
        {"115200 8E1", {.rate_index = 12, .data_bits = 8, .parity = Parity::Even}},
        {"9600 7O2",
         {.rate_index = 7, .data_bits = 7, .parity = Parity::Odd, .stop_bits = StopBits::Two}},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        const LineSettings& f = format.settings;
        const BlockRun run = SendBlock(block, f, "ber=1e-4", 7);
        const BlockRun again = SendBlock(block, f, "ber=1e-4", 7);
        const BlockRun other = SendBlock(block, f, "ber=1e-4", 8);
        EXPECT_EQ(run.got, again.got);
        EXPECT_EQ(run.flipped, again.flipped);
        EXPECT_NE(run.got, other.got);

        const double characters = static_cast<double>(block.size());
        ExpectBinomial(run.flipped, characters * f.BitsPerCharacter(), kP, "bits flipped");
        // A flip among the data and parity bits shows as a parity error
        // where there is parity (two in one character are too rare to
        // count); the first stop bit flipped is a framing error, whatever
        // the format, and nothing else is.
        const std::size_t parity_errors = Counting(run.got, line_status::kParityError);
        if (f.parity == Parity::None) {
            EXPECT_EQ(parity_errors, 0u);
        } else {
            ExpectBinomial(parity_errors, characters * (f.data_bits + 1), kP, "parity errors");
        }
        EXPECT_EQ(Counting(run.got, line_status::kFramingError), run.stop_bits_hit);
        EXPECT_GT(run.stop_bits_hit, 0u);
        // A start bit flipped loses or shifts a character, never adds one.
        EXPECT_LE(run.got.size(), block.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < run.got.size() && i < block.size(); ++i) {
            changed += run.got[i].byte != (block[i] & ((1u << f.data_bits) - 1u));
        }
        EXPECT_GT(changed, 0u);
    }
}

// What a UART reads in a frame some of whose bits were flipped.
TEST(LinesImpairment, AFrameIsReadAsAUartReadsIt) {
    const LineSettings n81{.rate_index = 7, .data_bits = 8, .parity = Parity::None};
    const LineSettings e71{.rate_index = 7, .data_bits = 7, .parity = Parity::Even};
    struct Case {
        const char* name;
        LineSettings format;
        std::uint8_t byte;
        unsigned flipped;  // bits of the frame, the start bit as bit 0
        bool seen;
        std::uint8_t read;
        std::uint8_t errors;
        bool is_break;
    };
    constexpr std::uint8_t kPE = line_status::kParityError, kFE = line_status::kFramingError;
    const Case cases[] = {
        {"clean", n81, 0x41, 0, true, 0x41, 0, false},
        {"a data bit", n81, 0x41, 1u << 2, true, 0x43, 0, false},
        {"the stop bit", n81, 0x41, 1u << 9, true, 0x41, kFE, false},
        {"a data bit with parity", e71, 0x41, 1u << 1, true, 0x40, kPE, false},
        {"the parity bit", e71, 0x41, 1u << 8, true, 0x41, kPE, false},
        {"two data bits", e71, 0x41, (1u << 1) | (1u << 3), true, 0x44, 0, false},
        {"a zero's stop bit: a break", n81, 0x00, 1u << 9, true, 0x00, kFE, true},
        // Start bit turned mark: the receiver starts at bit 2, the first
        // space, and reads the stop bit and marks past the frame as data.
        {"the start bit", n81, 0x01, 1u << 0, true, 0xC0, 0, false},
        {"the start bit of 0xFF: nothing", n81, 0xFF, 1u << 0, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = static_cast<std::uint16_t>(WireFrame(c.byte, c.format) ^ c.flipped);
        const FrameReading reading = ReadFrame(frame, c.format);
        EXPECT_EQ(reading.seen, c.seen);
        if (!c.seen) continue;
        EXPECT_EQ(reading.byte, c.read);
        EXPECT_EQ(reading.errors, c.errors);
        EXPECT_EQ(reading.is_break, c.is_break);
    }
}

// A receiver tolerates a skew up to the frame's limit and no further: the
// limit is lower for a longer frame.
TEST(LinesImpairment, ASkewPastTheUartsToleranceGivesFramingErrors) {
    struct Format {
        const char* name;
        LineSettings settings;
        double fast_percent;
        double slow_percent;
    };
    const Format formats[] = {
        {"8N1", {.rate_index = 12, .data_bits = 8, .parity = Parity::None}, 4.92, -5.57},
        {"8E1", {.rate_index = 12, .data_bits = 8, .parity = Parity::Even}, 4.45, -5.04},
    };
    std::vector<std::uint8_t> block(512);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        const SkewTolerance tolerance = SkewToleranceOf(format.settings);
        EXPECT_NEAR(tolerance.fast_percent, format.fast_percent, 0.01);
        EXPECT_NEAR(tolerance.slow_percent, format.slow_percent, 0.01);
        for (const double inside : {format.fast_percent - 0.05, format.slow_percent + 0.05}) {
            const BlockRun run =
                SendBlock(block, format.settings, "skew=" + std::to_string(inside), 1);
            EXPECT_EQ(Counting(run.got, line_status::kFramingError), 0u) << inside;
            ASSERT_EQ(run.got.size(), block.size()) << inside;
            for (std::size_t i = 0; i < block.size(); ++i) {
                ASSERT_EQ(run.got[i].byte, block[i]) << inside << " at " << i;
            }
        }
        for (const double outside : {format.fast_percent + 0.05, format.slow_percent - 0.05}) {
            const BlockRun run =
                SendBlock(block, format.settings, "skew=" + std::to_string(outside), 1);
            EXPECT_GT(Counting(run.got, line_status::kFramingError) +
                          Counting(run.got, line_status::kParityError),
                      block.size() / 4)
                << outside;
        }
    }
}

// A chance or a rate too small ever to come is no fault, and no overflow.
TEST(LinesImpairment, AChanceTooSmallToComeNeverDoes) {
    const LineSettings format{.rate_index = 12, .data_bits = 8, .parity = Parity::None};
    const std::vector<std::uint8_t> block(1024, 0x5A);
    const BlockRun run = SendBlock(block, format, "ber=1e-300 drop=1e-300 noise=1e-300", 3);
    EXPECT_EQ(run.flipped, 0u);
    ASSERT_EQ(run.got.size(), block.size());
    EXPECT_EQ(Counting(run.got, line_status::kFramingError), 0u);
}

// Late characters arrive late, give or take the jitter, and in the order
// they were sent.
TEST(LinesImpairment, ADelayWithJitterKeepsTheOrder) {
    const LineSettings format{.rate_index = 12, .data_bits = 8, .parity = Parity::None};
    std::vector<std::uint8_t> block(256);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    EXPECT_TRUE(SendBlock(block, format, "delay=20+-15 seed=2", 2, 4ms).got.empty());
    const BlockRun run = SendBlock(block, format, "delay=20+-15 seed=2", 2, 36ms);
    ASSERT_EQ(run.got.size(), block.size());
    for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(run.got[i].byte, block[i]);
}

TEST(LinesImpairment, ASpecReadsBackAsWrittenAndABadOneSaysWhatIsWrong) {
    for (const char* text :
         {"ber=0.0001 seed=7", "tx:drop=0.5 rx:drop=0.25",
          "noise=5 break=0.5:250 glitch=dcd:2:200 unplug=1:2000", "unplug=2000", "skew=-3.5",
          "delay=50\xC2\xB1"
          "10 double=0.01"}) {
        const ParsedImpairment parsed = ParseImpairment(text);
        ASSERT_TRUE(parsed.plan) << text << ": " << parsed.error;
        EXPECT_EQ(ImpairmentText(*parsed.plan), text);
    }
    EXPECT_EQ(ImpairmentText(Plan("ber=1e-4,delay=5+-2")),
              "ber=0.0001 delay=5\xC2\xB1"
              "2");
    struct Bad {
        const char* text;
        const char* names;
    };
    const Bad bad[] = {
        {"", "no fault named"},
        {"bogus=1", "no kind 'bogus'"},
        {"ber=2", "ber takes a probability"},
        {"ber", "expected KIND=VALUE"},
        {"break=5", "break takes R:MS"},
        {"glitch=xyz:1:10", "glitch takes LINE:R:MS"},
        {"tx:unplug=100", "unplug takes no direction"},
        {"skew=30", "skew takes a percentage"},
        {"delay=10+-20", "J at most MS"},
        {"drop=0.1 rx:drop=0.2", "drop is given twice"},
        {"seed=x", "the seed is a whole number"},
    };
    for (const Bad& b : bad) {
        const ParsedImpairment parsed = ParseImpairment(b.text);
        EXPECT_FALSE(parsed.plan) << b.text;
        EXPECT_NE(parsed.error.find(b.names), std::string::npos) << b.text << ": " << parsed.error;
    }
}

// Port 0 sends to port 1 over their cable; port 1's line has the faults.
class ImpairedPortTest : public AdapterTest {
protected:
    void Impair(std::uint16_t port, const std::string& plan) {
        const ImpairmentPlan parsed = Plan(plan);
        ASSERT_EQ(adapter_.Impair(port, &parsed, now_), std::nullopt);
    }
    std::uint16_t Count(std::uint16_t port, portbios::Counter counter) {
        return Call(static_cast<std::uint16_t>(0xF400 | static_cast<std::uint8_t>(counter)), port)
            .ax;
    }
};

// Each kind, as the programs see it: 0xF4's counters on the receiving port
// (what svcf4 shows) and the line and modem status of 0x03 (svc03).
TEST_F(ImpairedPortTest, EachKindShowsInTheCountersAndTheStatusOfThePort) {
    using portbios::Counter;
    struct Row {
        const char* plan;
        std::size_t sent;  // 'U's from port 0 while it lasts
        std::chrono::milliseconds lasting;
        Counter counter;
        std::uint16_t at_least;
        std::uint16_t at_most;
    };
    const Row rows[] = {
        {"ber=0.01 seed=1", 2000, 2500ms, Counter::FramingErrors, 5, 500},
        {"drop=0.5 seed=1", 200, 300ms, Counter::Received, 50, 150},
        {"double=0.5 seed=1", 200, 300ms, Counter::Received, 250, 350},
        {"noise=100 seed=1", 0, 1000ms, Counter::Received, 60, 140},
        {"break=20:10 seed=1", 0, 1000ms, Counter::BreaksReceived, 5, 40},
        {"glitch=dcd:20:10 seed=1", 0, 1000ms, Counter::ModemChanges, 10, 80},
        {"unplug=100", 0, 200ms, Counter::ModemChanges, 6, 6},  // CTS, DSR, DCD down, up
        {"skew=7 seed=1", 200, 300ms, Counter::FramingErrors, 100, 200},
        {"delay=500 seed=1", 10, 100ms, Counter::Received, 0, 0},
        {"delay=50\xC2\xB1"
         "20 seed=1",
         10, 100ms, Counter::Received, 10, 10},
        {"tx:drop=1", 10, 100ms, Counter::Received, 10, 10},  // port 1 sends nothing
        {"rx:drop=1", 10, 100ms, Counter::Received, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plan);
        Call(0x0900, 1);  // an empty receive buffer
        const std::uint16_t before = Count(1, row.counter);
        Impair(1, row.plan);
        Queue(0, std::string(row.sent, 'U'));
        // Port 1 takes what arrives as it comes, as a program would.
        for (auto passed = 0ms; passed < row.lasting; passed += 10ms) {
            Elapse(10ms);
            Call(0x0900, 1);
        }
        const auto seen = static_cast<std::uint16_t>(Count(1, row.counter) - before);
        EXPECT_GE(seen, row.at_least);
        EXPECT_LE(seen, row.at_most);
        ASSERT_EQ(adapter_.Impair(1, nullptr, now_), std::nullopt);
        Elapse(1s);  // whatever is late arrives
        Call(0x0300, 1);
    }
}

TEST_F(ImpairedPortTest, ABreakAndAPulledCableShowInTheStatus) {
    Impair(1, "break=50:20 seed=3");
    Elapse(200ms);
    EXPECT_NE(Ah(Call(0x0300, 1)) & line_status::kBreakReceived, 0);
    ASSERT_EQ(adapter_.Impair(1, nullptr, now_), std::nullopt);

    EXPECT_EQ(Al(Call(0x0300, 1)) & kCableInputs, kCableInputs);
    Impair(1, "unplug=100");
    Elapse(1ms);
    // Every line down on both ends, and nothing crosses.
    EXPECT_EQ(Al(Call(0x0300, 1)) & kCableInputs, 0);
    EXPECT_EQ(Al(Call(0x0300, 0)) & kCableInputs, 0);
    Send(0, "lost");
    EXPECT_EQ(Call(0x0A00, 1).ax, 0);
    Elapse(100ms);
    EXPECT_EQ(Al(Call(0x0300, 1)) & kCableInputs, kCableInputs);
    Send(0, "kept");
    EXPECT_EQ(Call(0x0A00, 1).ax, 4);
}

// A change while characters flow acts on the next character to finish,
// and off gives a clean line again.
TEST_F(ImpairedPortTest, ALiveChangeActsWithinACharacterAndOffRestoresACleanLine) {
    const std::chrono::nanoseconds character = Port(0).line_settings().TimeFor(1);
    Queue(0, std::string(200, 'U'));
    Elapse(character * 50);
    const std::uint16_t flowing = Call(0x0A00, 1).ax;
    EXPECT_EQ(flowing, 50);
    Impair(1, "rx:drop=1");
    Elapse(character * 50);
    // The one on the wire may arrive; none after it.
    EXPECT_LE(Call(0x0A00, 1).ax, flowing + 1);
    const std::uint16_t stopped = Call(0x0A00, 1).ax;

    ASSERT_EQ(adapter_.Impair(1, nullptr, now_), std::nullopt);
    Elapse(character * 50);
    EXPECT_GE(Call(0x0A00, 1).ax, stopped + 49);
    EXPECT_EQ(Ah(Call(0x0300, 1)) & (line_status::kParityError | line_status::kFramingError), 0);
    EXPECT_EQ(adapter_.Faults(1), std::nullopt);
}

}  // namespace
}  // namespace lines_impairment_test
}  // namespace portbios::testing

namespace portbios::testing {
namespace lines_impairment_test {
namespace {

// Every character is late: each is counted, and the trace is told the first
// of each second, with how many went untold since the one before.
TEST(LinesImpairment, ADelayIsToldOnceASecondWithWhatWentUntold) {
    const TimePoint start{};
    Impairment impairment(Plan("delay=5"), 1, start);
    std::vector<std::string> told;
    impairment.SetObserver([&told](const InjectedFault& fault) { told.push_back(fault.detail); });
    const LineSettings format{};
    // A character every millisecond for 2.5 s.
    for (int ms = 0; ms < 2500; ++ms) {
        Passage passage{.frame = WireFrame(0x41, format), .copies = 1, .arrives = start + 1ms * ms};
        impairment.Pass(FaultDirection::Receive, passage, format, start + 1ms * ms);
    }
    EXPECT_EQ(told, (std::vector<std::string>{
                        "delay rx: 0x41 by 5.000 ms",
                        "delay rx: 0x41 by 5.000 ms, 999 more since the last told",
                        "delay rx: 0x41 by 5.000 ms, 999 more since the last told",
                    }));
    EXPECT_EQ(impairment.counts()[static_cast<std::size_t>(FaultKind::Delay)], 2500u);
}

}  // namespace
}  // namespace lines_impairment_test
}  // namespace portbios::testing
