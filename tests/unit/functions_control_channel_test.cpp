// The channel's switches, water marks and counts: 0x17, 0x18, 0x1B, 0x1C,
// 0x1F, 0x20, 0x21, 0x22, 0xFB and 0xFD, each read back through the channel
// or through what another function then shows.
#include <chrono>
#include <string>

#include "portbios/serial/register_bits.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace functions_control_channel_test {
namespace {

using namespace std::chrono_literals;

// A call that fails: AH 0xFF, every other register as it came in.
void ExpectFailed(const wire::CpuRegisters& in, const wire::CpuRegisters& out) {
    wire::CpuRegisters expected = in;
    SetHighByte(expected.ax, kFailedAh);
    EXPECT_EQ(out, expected);
}

TEST_F(AdapterTest, WaterMarksReadBackWithTheSizeOfTheirBuffer) {
    struct Row {
        std::uint8_t al;
        std::uint16_t size;
        std::uint16_t mark;
    };
    const Row defaults[] = {{0, 4096, 256}, {1, 4096, 512}, {2, 4096, 3584}, {3, 0, 0}};
    for (const Row& row : defaults) {
        SCOPED_TRACE(row.al);
        const wire::CpuRegisters out = Call(Word(0x1B, row.al), 5);
        EXPECT_EQ(out.ax, row.size);
        EXPECT_EQ(out.bx, row.mark);
        EXPECT_EQ(out.dx, Word(kIdle, 5));
        EXPECT_EQ(Zf(out), row.size == 0);
        EXPECT_EQ(out.cx, 0x3C3C);
    }

    EXPECT_EQ(Call(0x1C00, 5, 0x0010).ax, Word(kIdle, 0x00));
    EXPECT_EQ(Call(0x1C01, 5, 0x0100).ax, Word(kIdle, 0x01));
    EXPECT_EQ(Call(0x1C02, 5, 0x1000).ax, Word(kIdle, 0x02));  // the whole buffer
    EXPECT_EQ(Call(0x1B00, 5).bx, 0x0010);
    EXPECT_EQ(Call(0x1B01, 5).bx, 0x0100);
    EXPECT_EQ(Call(0x1B02, 5).bx, 0x1000);
    EXPECT_EQ(Port(4).marks(), WaterMarks{});  // the port's own, not its peer's
}

TEST_F(AdapterTest, AMarkThatBreaksTheirOrderIsRefusedAndChangesNothing) {
    struct Row {
        const char* name;
        std::uint16_t ax;
        std::uint16_t bx;
    };
    const Row rows[] = {
        {"TX low at the transmit size", 0x1C00, 0x1000},
        {"RX low at RX high", 0x1C01, 3584},
        {"RX low above RX high", 0x1C01, 0xFFFF},
        {"RX high at RX low", 0x1C02, 512},
        {"RX high beyond the receive size", 0x1C02, 0x1001},
        {"no such mark", 0x1C03, 0x0010},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const wire::CpuRegisters in = Regs(row.ax, 2, row.bx);
        ExpectFailed(in, Call(in));
        EXPECT_EQ(Port(2).marks(), WaterMarks{});
    }
    EXPECT_EQ(Ah(Call(0x1C00, 2, 0x0000)), kIdle);  // zero keeps the order
}

TEST_F(AdapterTest, EventsLatchOnlyInTheMaskAndWhileReportingIsOn) {
    // AL bit 5 says a modem change is in BL; it adds no bit of its own.
    EXPECT_EQ(Ah(Call(0x1F28, 0, 0x0010)), kIdle);
    EXPECT_EQ(Port(0).event_mask(), event::kDataReceived | event::kCtsChange);

    Send(1, "a");  // reporting is off
    EXPECT_EQ(Call(0xF408, 0).ax, 0);

    EXPECT_NE(Ah(Call(0x2201, 0)), kFailedAh);
    Send(1, "b");
    Call(0xFB01, 1);  // port 1 drops RTS: port 0's CTS changes
    Call(0x0700, 1);  // a break: not in the mask
    Elapse(300ms);
    EXPECT_EQ(Call(0xF408, 0).ax, event::kDataReceived | event::kCtsChange);
    EXPECT_EQ(Call(0xF408, 0).ax, 0);

    Send(1, "c");
    EXPECT_NE(Ah(Call(0x2200, 0)), kFailedAh);
    Call(0xFB03, 1);                                      // CTS changes again, unreported
    EXPECT_EQ(Call(0xF408, 0).ax, event::kDataReceived);  // kept until read

    EXPECT_NE(Ah(Call(0x1F00, 0, 0x0000)), kFailedAh);
    EXPECT_EQ(Port(0).event_mask(), 0);
}

TEST_F(AdapterTest, BitsAndSwitchesThatNameNothingFail) {
    const wire::CpuRegisters rows[] = {
        Regs(0x1F10, 0, 0x0000), Regs(0x1F40, 0, 0x0000), Regs(0x1F80, 0, 0x0000),
        Regs(0x1F00, 0, 0x0001), Regs(0x1F00, 0, 0x0008), Regs(0x1702, 0),
        Regs(0x18FF, 0),         Regs(0x2002, 0),         Regs(0x2202, 0),
        Regs(0xFB04, 0),         Regs(0xFB08, 0),         Regs(0xFB40, 0),
    };
    for (const wire::CpuRegisters& in : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << in.ax << " " << in.bx);
        ExpectFailed(in, Call(in));
    }
    const Channel& channel = Port(0);
    EXPECT_EQ(channel.event_mask(), 0);
    EXPECT_FALSE(channel.transmit_paused());
    EXPECT_FALSE(channel.receive_paused());
    EXPECT_FALSE(channel.loopback());
    EXPECT_FALSE(channel.event_reporting());
    EXPECT_EQ(channel.modem_outputs().Bits(), modem_lines::kAll);
    EXPECT_EQ(channel.flow(), FlowControl{});
}

TEST_F(AdapterTest, LoopbackTurnsACabledPortsTransmitBackToItself) {
    EXPECT_EQ(Ah(Call(0x2001, 0)), kIdle);
    Send(0, "me");
    EXPECT_EQ(Call(0x0A00, 0).ax, 2);
    EXPECT_EQ(Call(0x0A00, 1).ax, 0);

    EXPECT_EQ(Ah(Call(0x2000, 0)), kIdle | line_status::kDataReady);
    Send(0, "you");
    EXPECT_EQ(Call(0x0A00, 0).ax, 2);
    EXPECT_EQ(Call(0x0A00, 1).ax, 3);
}

TEST_F(AdapterTest, ReceiveTimeOutGivesThePreviousAndIsWhatReceiveWaits) {
    EXPECT_EQ(Call(0x2105, 4).ax, 100);  // the default
    EXPECT_EQ(Call(0x2107, 4).ax, 5);
    EXPECT_EQ(Call(0x2100, 5).ax, 100);  // each port its own

    const TimePoint started = now_;
    CallState call{started};
    const CallOutcome waiting = Serve(Regs(0x0200, 4), call);
    ASSERT_FALSE(waiting.reply.has_value());
    EXPECT_EQ(waiting.wait_until, started + 70ms);
    Elapse(70ms);
    const CallOutcome timed_out = Serve(Regs(0x0200, 4), call);
    ASSERT_TRUE(timed_out.reply.has_value());
    EXPECT_EQ(Al(timed_out.reply->regs), 0);
    EXPECT_NE(Ah(timed_out.reply->regs) & line_status::kTimeOut, 0);
}

TEST_F(AdapterTest, TransmitPauseHoldsTheBytesUntilResumed) {
    EXPECT_EQ(Ah(Call(0x1700, 2)), kIdle);
    Send(2, "held");
    EXPECT_EQ(Call(0xFD01, 2).cx, 4);
    EXPECT_EQ(Call(0x0A00, 3).ax, 0);

    EXPECT_EQ(Ah(Call(0x1701, 2)), 0x00);  // resumed: the bytes are on their way
    Elapse(Port(2).line_settings().TimeFor(4));
    EXPECT_EQ(Call(0xFD01, 2).cx, 0);
    EXPECT_EQ(Call(0x0A00, 3).ax, 4);
}

TEST_F(AdapterTest, ReceivePauseIsKeptUntilResumed) {
    EXPECT_EQ(Ah(Call(0x1800, 2)), kIdle);
    EXPECT_TRUE(Port(2).receive_paused());
    EXPECT_EQ(Ah(Call(0x1801, 2)), kIdle);
    EXPECT_FALSE(Port(2).receive_paused());
}

TEST_F(AdapterTest, LinesAndTransmitFlowShowAtTheCabledPort) {
    Call(0x1E00, 6, 0x0003, 0x0000);  // receive hardware flow on DTR and RTS
    EXPECT_EQ(Ah(Call(0xFBB2, 6)), kIdle);
    EXPECT_EQ(Port(6).modem_outputs(), (ModemOutputs{.dtr = false, .rts = true}));
    EXPECT_EQ(Port(6).flow().hardware, 0xB3);  // the receive half kept
    // Port 7 sees RTS as CTS, DTR as DSR and DCD.
    EXPECT_EQ(Call(0x0300, 7).ax & 0xF0, modem_status::kCts);

    EXPECT_EQ(Ah(Call(0xFB01, 6)), kIdle);
    EXPECT_EQ(Port(6).flow().hardware, 0x03);
    EXPECT_EQ(Call(0x0300, 7).ax & 0xF0, modem_status::kDsr | modem_status::kDcd);
}

TEST_F(AdapterTest, CountsOfEitherBufferInCx) {
    Call(0x1700, 3);
    Send(3, "12345");
    Send(2, "ab");  // arrives at port 3
    struct Row {
        std::uint8_t al;
        std::uint16_t cx;
    };
    for (const Row& row : {Row{2, 2}, Row{1, 5}, Row{0, 0}, Row{3, 0}, Row{0xFF, 0}}) {
        SCOPED_TRACE(row.al);
        const wire::CpuRegisters in = Regs(Word(0xFD, row.al), 3);
        wire::CpuRegisters expected = in;
        expected.cx = row.cx;
        EXPECT_EQ(Call(in), expected);
    }
}

}  // namespace
}  // namespace functions_control_channel_test
}  // namespace portbios::testing
