// Characters take their time on the simulated line: a transmit buffer drains
// at the line's rate, the far end's receive buffer fills at that pace, and
// the calls that wait (0x10, 0x02) complete when a real line would let them.
#include <string>
#include <vector>

#include "portbios/lines/simulated_line.h"
#include "portbios/lines/wiring.h"
#include "portbios/memory/resident_memory.h"
#include "portbios/serial/register_bits.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace lines_timing_test {
namespace {

using namespace std::chrono_literals;

// 0x04's registers for a line: BH parity, BL stop bits, CH word length, CL
// rate index.
struct LineCodes {
    const char* name;
    std::uint16_t bx;
    std::uint16_t cx;
    unsigned bits_per_character;
    std::uint32_t rate_baud;
};

constexpr LineCodes kLines[] = {
    {"9600 8N1", 0x0000, 0x0307, 10, 9600}, {"110 7E2", 0x0201, 0x0200, 11, 110},
    {"50 5N1", 0x0000, 0x000D, 7, 50},      {"115200 8O1", 0x0100, 0x030C, 11, 115200},
    {"1800 6N2", 0x0001, 0x0111, 9, 1800},  {"76800 8N2", 0x0001, 0x030B, 11, 76800},
};

std::chrono::nanoseconds Expected(std::size_t characters, const LineCodes& line) {
    // Whole nanoseconds, rounded up, as the adapter keeps time.
    const std::uint64_t bits = characters * line.bits_per_character;
    return std::chrono::nanoseconds((bits * 1'000'000'000 + line.rate_baud - 1) / line.rate_baud);
}

TEST_F(AdapterTest, AFullTransmitBufferDrainsInItsLineTime) {
    for (const LineCodes& line : kLines) {
        SCOPED_TRACE(line.name);
        for (std::uint16_t port : {0, 1}) ASSERT_NE(Ah(Call(0x0400, port, line.bx, line.cx)), 0xFF);
        const std::size_t count = line.rate_baud < 1000 ? 64 : 4096;
        const TimePoint start = now_;
        Queue(0, std::string(count, 'q'));

        // Halfway, half is out and half is in, and the status block says so.
        Elapse(Expected(count / 2, line));
        EXPECT_EQ(Call(0xFD01, 0).cx, count / 2 - 1);  // one more on the wire
        EXPECT_EQ(Call(0x0A00, 1).ax, count / 2);
        const std::vector<std::uint8_t> block =
            Peek(StatusBlockPointer(Port(0).index()).linear(), 16);
        EXPECT_EQ(block[4] | block[5] << 8, count / 2 - 1);

        const wire::CpuRegisters drained = CallWaiting(Regs(0x1000, 0));
        EXPECT_EQ(Ah(drained), kIdle);
        EXPECT_EQ(now_ - start, Expected(count, line));
        EXPECT_EQ(Call(0x0A00, 1).ax, count);
        Call(0x0900, 1);
    }
}

TEST_F(AdapterTest, ATransmitterIsBusyUntilItsLastStopBit) {
    Queue(2, "ab");
    const std::chrono::nanoseconds character = Port(2).line_settings().TimeFor(1);
    EXPECT_EQ(Ah(Call(0x0300, 2)), 0x00);  // one on the wire, one waiting
    Elapse(character);
    EXPECT_EQ(Ah(Call(0x0300, 2)), line_status::kTransmitEmpty);  // the last on the wire
    Elapse(character - 1ns);
    EXPECT_EQ(Call(0x0A00, 3).ax, 1);
    Elapse(1ns);
    EXPECT_EQ(Ah(Call(0x0300, 2)), kIdle);
    EXPECT_EQ(Call(0x0A00, 3).ax, 2);
}

TEST_F(AdapterTest, AReceiveCompletesWhenItsCharacterIsIn) {
    ASSERT_NE(Ah(Call(0x0400, 4, 0x0000, 0x0302)), 0xFF);  // 300 baud both ends
    ASSERT_NE(Ah(Call(0x0400, 5, 0x0000, 0x0302)), 0xFF);
    Call(0x2164, 5);  // the longest wait does not matter: the character comes first
    Queue(4, "xy");
    const TimePoint start = now_;
    EXPECT_EQ(CallWaiting(Regs(0x0200, 5)).ax, Word(kIdle, 'x'));  // 'y' still on the wire
    EXPECT_EQ(now_ - start, Port(4).line_settings().TimeFor(1));
    EXPECT_EQ(Al(CallWaiting(Regs(0x0200, 5))), 'y');
    EXPECT_EQ(now_ - start, Port(4).line_settings().TimeFor(2));

    // Nothing more comes: the time-out, 10 ms units, from the call's arrival.
    Call(0x2105, 5);
    const TimePoint waited = now_;
    const wire::CpuRegisters timed_out = CallWaiting(Regs(0x0200, 5));
    EXPECT_EQ(timed_out.ax, Word(kIdle | line_status::kTimeOut, 0));
    EXPECT_EQ(now_ - waited, 50ms);
}

TEST_F(AdapterTest, ADrainBlockedByFlowControlGivesUpAfterItsLineTimePlusOneSecond) {
    Call(0x1E00, 6, 0x0010, 0x0000);  // CTS transmit flow
    Call(0x0501, 7, 0x0001);          // and the far end drops RTS
    Queue(6, std::string(96, 'b'));   // a tenth of a second at 9600
    const TimePoint start = now_;
    const wire::CpuRegisters drained = CallWaiting(Regs(0x1000, 6));
    EXPECT_EQ(Ah(drained), line_status::kTimeOut);
    EXPECT_EQ(now_ - start, 100ms + 1s);
    EXPECT_EQ(Call(0xFD01, 6).cx, 96);
}

// An endpoint that sends what it is given and writes down, in one log
// shared by all, each character that reaches it and when.
struct Delivered {
    std::uint8_t byte;
    TimePoint at;
};
class LoggingEnd final : public DeviceClient {
public:
    explicit LoggingEnd(std::vector<Delivered>& log) : log_(log) {}
    std::optional<std::uint8_t> NextTransmitByte() override {
        if (to_send.empty()) return std::nullopt;
        const std::uint8_t byte = to_send.front();
        to_send.erase(to_send.begin());
        return byte;
    }
    void Received(std::uint8_t byte, std::uint8_t, TimePoint at) override {
        log_.push_back({byte, at});
    }
    void BreakReceived(TimePoint) override {}
    void InputsChanged(ModemInputs, TimePoint) override {}

    std::vector<std::uint8_t> to_send;

private:
    std::vector<Delivered>& log_;
};

// Characters on different cables finish in the order of their finish
// times, however late the line is advanced: a 300 bit/s character is
// delivered after the 9600 bit/s ones that finished before it, not before.
TEST(SimulatedLineOrder, CharactersFinishInTheOrderOfTheirTimesAcrossPorts) {
    SimulatedLine line{[] {
        Wiring wiring(4);
        wiring.AddCable(0, 1);
        wiring.AddCable(2, 3);
        return wiring;
    }()};
    std::vector<Delivered> log;
    LoggingEnd slow(log), slow_far(log), fast(log), fast_far(log);
    const auto slow_device = line.Connect(0, slow);
    const auto slow_far_device = line.Connect(1, slow_far);
    const auto fast_device = line.Connect(2, fast);
    const auto fast_far_device = line.Connect(3, fast_far);
    const LineSettings at_300{.rate_index = 2};   // 300 8N1: 33.3 ms a character
    const LineSettings at_9600{.rate_index = 7};  // 9600 8N1: 1.04 ms
    ASSERT_EQ(at_300.rate_baud(), 300u);
    ASSERT_EQ(at_9600.rate_baud(), 9600u);
    slow_device->ApplySettings(at_300);
    slow_far_device->ApplySettings(at_300);
    fast_device->ApplySettings(at_9600);
    fast_far_device->ApplySettings(at_9600);

    slow.to_send = {'S', 'T'};
    fast.to_send = std::vector<std::uint8_t>(40, 'f');
    slow_device->TransmitReady();
    fast_device->TransmitReady();
    line.Advance(TimePoint{} + 1s);

    ASSERT_EQ(log.size(), 42u);
    for (std::size_t i = 1; i < log.size(); ++i) {
        EXPECT_LE(log[i - 1].at, log[i].at) << "delivery " << i << " out of order";
    }
    // 'S' finishes at 33.3 ms, after the 31 fast characters done by then.
    std::string order;
    for (const Delivered& d : log) order += static_cast<char>(d.byte);
    EXPECT_EQ(order, std::string(31, 'f') + "S" + std::string(9, 'f') + "T");
}

}  // namespace
}  // namespace lines_timing_test
}  // namespace portbios::testing
