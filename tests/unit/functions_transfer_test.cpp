// The transfer group: characters and blocks crossing a cable and a loopback
// plug, full and empty buffers, the receive that waits, and program buffers
// reached only inside the window the program sent.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "portbios/serial/register_bits.h"
#include "portbios/wire/far_address.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace functions_transfer_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kTimedOut = kIdle | line_status::kTimeOut;

// A program buffer of 16 bytes at 2000:0100.
constexpr std::uint16_t kSegment = 0x2000;
constexpr std::uint16_t kOffset = 0x0100;
constexpr std::size_t kWindowBytes = 16;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<wire::MemoryWindow> Buffer(const std::string& text = "") {
    std::vector<std::uint8_t> bytes = Bytes(text);
    bytes.resize(kWindowBytes, '.');
    return {{.linear = wire::LinearAddress(kSegment, kOffset), .bytes = bytes}};
}

// A block call on `port` with ES:BX at `offset` in the program's segment.
wire::CpuRegisters Block(std::uint16_t ax, std::uint16_t port, std::uint16_t cx,
                         std::uint16_t offset = kOffset) {
    wire::CpuRegisters regs = Regs(ax, port, offset, cx);
    regs.es = kSegment;
    return regs;
}

class TransferTest : public AdapterTest {
protected:
    CallOutcome ServeNow(const wire::CpuRegisters& regs, std::vector<wire::MemoryWindow> windows) {
        CallState call{now_};
        return Serve(regs, call, std::move(windows));
    }

    // What waits in `port`'s receive buffer, taken out.
    std::string Drain(std::uint16_t port) {
        std::string text;
        while (std::optional<std::uint8_t> byte = Port(port).TakeReceived()) text.push_back(*byte);
        return text;
    }

    // Holds port 0's transmitter in a break and fills its transmit buffer
    // but for `room` bytes.
    void FillTransmit(std::size_t room) {
        ASSERT_EQ(Ah(Call(0x0401, 0, 0x0000, 0x0307)), kIdle);
        Send(0, std::string(Port(0).transmit_capacity() - room, 'f'));
    }
};

void ExpectFailedUntouched(const wire::CpuRegisters& in, const CallOutcome& outcome) {
    ASSERT_TRUE(outcome.reply.has_value());
    wire::CpuRegisters expected = in;
    SetHighByte(expected.ax, kFailedAh);
    EXPECT_EQ(outcome.reply->regs, expected);
    EXPECT_TRUE(outcome.reply->writes.empty());
}

TEST_F(TransferTest, CharactersCrossACableAndALoopbackPlug) {
    struct Row {
        const char* name;
        std::uint16_t from;
        std::uint16_t to;
    };
    for (const Row& row :
         {Row{"cable 0 to 1", 0, 1}, Row{"cable 7 to 6", 7, 6}, Row{"plug on 8", 8, 8}}) {
        SCOPED_TRACE(row.name);
        const wire::CpuRegisters sent = Call(0x0141, row.from);
        EXPECT_EQ(sent.ax, Word(Ah(sent), 0x41));  // AL as given
        EXPECT_EQ(Ah(sent) & line_status::kTimeOut, 0);
        EXPECT_EQ(Call(0x0A00, row.to).ax, 0);  // on the wire for one character time
        Elapse(Port(row.from).line_settings().TimeFor(1));
        EXPECT_EQ(Call(0x0A00, row.to).ax, 1);

        // 0xFC takes it and answers the status it leaves.
        EXPECT_EQ(Call(0xFC00, row.to).ax, Word(kIdle, 0x41));
        EXPECT_EQ(Call(0xFC00, row.to).ax, Word(kTimedOut, 0x00));
    }
}

TEST_F(TransferTest, SendOnAFullTransmitBufferQueuesNothing) {
    FillTransmit(0);
    const wire::CpuRegisters in = Regs(0x0142, 0);
    const wire::CpuRegisters out = Call(in);
    EXPECT_EQ(out.ax, Word(line_status::kTimeOut, 0x42));
    EXPECT_EQ(out.bx, in.bx);
    EXPECT_EQ(out.cx, in.cx);
    EXPECT_EQ(out.dx, in.dx);
    EXPECT_EQ(Port(0).TransmitCount(), Port(0).transmit_capacity());
    EXPECT_EQ(Call(0x0A00, 1).ax, 0);
}

TEST_F(TransferTest, ReceiveTakesAWaitingCharacterAtOnce) {
    Send(1, "AB");
    EXPECT_EQ(Call(0x0200, 0).ax, Word(kIdle | line_status::kDataReady, 'A'));
    EXPECT_EQ(Call(0x0200, 0).ax, Word(kIdle, 'B'));
}

TEST_F(TransferTest, ReceiveWaitsForACharacterThatArrivesLater) {
    const TimePoint started = now_;
    CallState call{started};
    CallOutcome first = Serve(Regs(0x0200, 0), call);
    ASSERT_FALSE(first.reply.has_value());
    EXPECT_EQ(first.wait_until, started + 1s);  // the default time-out, 100 x 10 ms

    // Other calls go on meanwhile; one sends it from the far end. The
    // receive is then to be served again when the character is in.
    Elapse(300ms);
    EXPECT_EQ(Ah(Call(0x015A, 1)) & line_status::kTimeOut, 0);
    const TimePoint arrives = now_ + Port(1).line_settings().TimeFor(1);
    EXPECT_EQ(Serve(Regs(0x0200, 0), call).wait_until, arrives);

    Elapse(arrives - now_);
    CallOutcome done = Serve(Regs(0x0200, 0), call);
    ASSERT_TRUE(done.reply.has_value());
    EXPECT_EQ(done.reply->regs.ax, Word(kIdle, 'Z'));
}

TEST_F(TransferTest, ReceiveTimesOutAtALimitThatDoesNotMove) {
    const TimePoint started = now_;
    CallState call{started};
    ASSERT_FALSE(Serve(Regs(0x0200, 0), call).reply.has_value());

    // A longer time-out set while the call waits is for the calls after it.
    Port(0).SetReceiveTimeout(250);
    Elapse(500ms);
    EXPECT_EQ(Serve(Regs(0x0200, 0), call).wait_until, started + 1s);

    Elapse(500ms);
    CallOutcome timed_out = Serve(Regs(0x0200, 0), call);
    ASSERT_TRUE(timed_out.reply.has_value());
    EXPECT_EQ(timed_out.reply->regs.ax, Word(kTimedOut, 0x00));
}

TEST_F(TransferTest, ReceiveWithNoTimeOutAnswersAtOnce) {
    Port(0).SetReceiveTimeout(0);
    EXPECT_EQ(Call(0x0241, 0).ax, Word(kTimedOut, 0x00));
}

TEST_F(TransferTest, WriteBlockQueuesTheBufferForTheFarEnd) {
    CallOutcome outcome = ServeNow(Block(0x0E00, 0, 5), Buffer("HELLO, WORLD"));
    ASSERT_TRUE(outcome.reply.has_value());
    const wire::CpuRegisters& out = outcome.reply->regs;
    EXPECT_EQ(out.ax, 5);
    EXPECT_EQ(out.dx, Word(0x00, 0x00));  // DH status (the block on its way), DL the port
    EXPECT_FALSE(Zf(out));
    EXPECT_EQ(out.bx, kOffset);
    EXPECT_EQ(out.cx, 5);
    EXPECT_EQ(out.es, kSegment);
    EXPECT_TRUE(outcome.reply->writes.empty());
    Elapse(Port(0).line_settings().TimeFor(5));
    EXPECT_EQ(Drain(1), "HELLO");
}

TEST_F(TransferTest, WriteBlockQueuesWhatFits) {
    FillTransmit(3);
    CallOutcome outcome = ServeNow(Block(0x0E00, 0, 10), Buffer("0123456789"));
    ASSERT_TRUE(outcome.reply.has_value());
    EXPECT_EQ(outcome.reply->regs.ax, 3);
    EXPECT_EQ(Port(0).TransmitRoom(), 0u);

    CallOutcome none = ServeNow(Block(0x0E00, 0, 10), Buffer("0123456789"));
    ASSERT_TRUE(none.reply.has_value());
    EXPECT_EQ(none.reply->regs.ax, 0);
    EXPECT_EQ(Dh(none.reply->regs), 0x00);  // nothing empty, nothing idle
    EXPECT_TRUE(Zf(none.reply->regs));
}

TEST_F(TransferTest, ReadBlockTakesWhatWaitsUpToCx) {
    Send(1, "ABC");

    CallOutcome two = ServeNow(Block(0x0F00, 0, 2, kOffset + 4), Buffer());
    ASSERT_TRUE(two.reply.has_value());
    EXPECT_EQ(two.reply->regs.ax, 2);
    EXPECT_EQ(two.reply->regs.dx, Word(kIdle | line_status::kDataReady, 0x00));
    EXPECT_FALSE(Zf(two.reply->regs));
    const std::vector<wire::MemoryWindow> expected = {
        {.linear = wire::LinearAddress(kSegment, kOffset) + 4, .bytes = Bytes("AB")}};
    EXPECT_EQ(two.reply->writes, expected);

    CallOutcome rest = ServeNow(Block(0x0F00, 0, kWindowBytes), Buffer());
    ASSERT_TRUE(rest.reply.has_value());
    EXPECT_EQ(rest.reply->regs.ax, 1);
    ASSERT_EQ(rest.reply->writes.size(), 1u);
    EXPECT_EQ(rest.reply->writes[0].bytes, Bytes("C"));

    // Nothing left: AX 0, ZF, and the buffer untouched; it does not wait.
    CallOutcome empty = ServeNow(Block(0x0F00, 0, kWindowBytes), Buffer());
    ASSERT_TRUE(empty.reply.has_value());
    EXPECT_EQ(empty.reply->regs.ax, 0);
    EXPECT_EQ(Dh(empty.reply->regs), kIdle);
    EXPECT_TRUE(Zf(empty.reply->regs));
    EXPECT_TRUE(empty.reply->writes.empty());
}

TEST_F(TransferTest, BlocksOfNoBytesNeedNoBuffer) {
    Send(1, "A");
    for (std::uint16_t ax : {std::uint16_t{0x0E00}, std::uint16_t{0x0F00}}) {
        CallOutcome outcome = ServeNow(Block(ax, 0, 0, 0x9000), {});
        ASSERT_TRUE(outcome.reply.has_value());
        EXPECT_EQ(outcome.reply->regs.ax, 0);
        EXPECT_TRUE(Zf(outcome.reply->regs));
    }
    EXPECT_EQ(Port(0).ReceiveCount(), 1u);
    EXPECT_EQ(Port(1).TransmitCount(), 0u);
}

// A buffer that is not the program's, or a count that runs past its end:
// the call fails whole, nothing is sent, taken or written.
TEST_F(TransferTest, BlocksOutsideTheProgramsBufferFail) {
    struct Row {
        const char* why;
        std::uint16_t offset;
        std::uint16_t cx;
    };
    const Row rows[] = {
        {"below the buffer", kOffset - 16, 4},
        {"above the buffer", kOffset + 16, 4},
        {"one byte past its end", kOffset, kWindowBytes + 1},
        {"from inside past its end", kOffset + 10, 7},
        {"CX at its largest", kOffset, 0xFFFF},
    };
    struct BlockCall {
        const char* what;
        std::uint16_t ax;
        std::uint16_t port;
    };
    const BlockCall calls[] = {
        {"write", 0x0E00, 0},
        {"read", 0x0F00, 0},
        // However little would arrive: the room named must be the program's.
        {"read with nothing waiting", 0x0F00, 2},
    };
    Send(1, std::string(32, 'r'));
    for (const Row& row : rows) {
        for (const BlockCall& call : calls) {
            SCOPED_TRACE(std::string(row.why) + ", " + call.what);
            const wire::CpuRegisters in = Block(call.ax, call.port, row.cx, row.offset);
            ExpectFailedUntouched(in, ServeNow(in, Buffer("0123456789ABCDEF")));
        }
    }
    EXPECT_EQ(Port(0).ReceiveCount(), 32u);
    EXPECT_EQ(Port(1).ReceiveCount(), 0u);

    // The same block inside the buffer, to its last byte, goes.
    CallOutcome fits = ServeNow(Block(0x0E00, 0, 6, kOffset + 10), Buffer("0123456789ABCDEF"));
    ASSERT_TRUE(fits.reply.has_value());
    EXPECT_EQ(fits.reply->regs.ax, 6);
    Elapse(Port(0).line_settings().TimeFor(6));
    EXPECT_EQ(Drain(1), "ABCDEF");
}

// Each call tells the bytes it moved (what the trace shows of it): the
// character sent or taken or looked at, the block queued or read; none when
// it moved none. In order, on one adapter.
TEST_F(TransferTest, EachCallTellsTheBytesItMoved) {
    struct Row {
        const char* name;
        std::function<void()> before;
        wire::CpuRegisters in;
        std::vector<wire::MemoryWindow> windows;
        std::string moved;
    };
    const Row rows[] = {
        {"sent", nullptr, Regs(0x0141, 2), {}, "A"},
        {"received", [this] { Send(1, "O"); }, Regs(0x0200, 0), {}, "O"},
        {"receive timed out", [this] { Port(4).SetReceiveTimeout(0); }, Regs(0x0200, 4), {}, ""},
        {"looked ahead", [this] { Send(1, "L"); }, Regs(0x1400, 0), {}, "L"},
        {"nothing to look at", nullptr, Regs(0x1400, 6), {}, ""},
        {"taken without waiting", nullptr, Regs(0xFC00, 0), {}, "L"},
        {"no port", nullptr, Regs(0xFC00, 16), {}, ""},
        {"written, all", nullptr, Block(0x0E00, 2, 3), Buffer("abc"), "abc"},
        {"written, as much as fit", [this] { FillTransmit(2); }, Block(0x0E00, 0, 3), Buffer("abc"),
         "ab"},
        {"written, none", nullptr, Block(0x0E00, 0, 3), Buffer("abc"), ""},
        {"transmit buffer full", nullptr, Regs(0x0142, 0), {}, ""},
        {"write failed", nullptr, Block(0x0E00, 2, 3, kOffset + 15), Buffer("abc"), ""},
        {"read", [this] { Send(3, "OK"); }, Block(0x0F00, 2, 8), Buffer(), "OK"},
        {"read, none", nullptr, Block(0x0F00, 2, 8), Buffer(), ""},
        {"moves nothing", nullptr, Regs(0x0A00, 1), {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before) row.before();
        const CallOutcome outcome = ServeNow(row.in, row.windows);
        ASSERT_TRUE(outcome.reply.has_value());
        EXPECT_EQ(std::string(outcome.moved.begin(), outcome.moved.end()), row.moved);
    }
}

TEST_F(TransferTest, ACharacterForAFullReceiveBufferIsLost) {
    Send(1, std::string(Port(0).receive_capacity(), 'r'));
    EXPECT_EQ(Ah(Call(0x0158, 1)) & line_status::kTimeOut, 0);  // it leaves port 1
    Elapse(Port(1).line_settings().TimeFor(1));
    EXPECT_EQ(Port(0).ReceiveCount(), Port(0).receive_capacity());
    EXPECT_NE(Ah(Call(0x0300, 0)) & line_status::kOverrun, 0);
    EXPECT_EQ(Drain(0), std::string(Port(0).receive_capacity(), 'r'));
}

}  // namespace
}  // namespace functions_transfer_test
}  // namespace portbios::testing
