// Flow control across a cable: the receiver holds the sender off at its high
// water mark (XOFF, or DTR or RTS dropped) and lets it go at its low one, so
// that a block larger than the receive buffer crosses without a byte lost;
// without flow control the overrun shows. Pauses, pacing and the XON and
// XOFF characters themselves.
#include <string>
#include <vector>

#include "portbios/serial/register_bits.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace lines_flow_test {
namespace {

using namespace std::chrono_literals;

// The printable characters over and over: no XON or XOFF among them.
std::string Pattern(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>(' ' + i % 95));
    return text;
}

class FlowTest : public AdapterTest {
protected:
    // Port 0 sends `block` to port 1, topping its transmit buffer up as room
    // comes; port 1's program reads nothing for the first 10 s, then all
    // that waits every 100 ms. Returns what port 1 read.
    std::string Cross(const std::string& block) {
        std::string read;
        std::size_t offered = 0;
        const TimePoint start = now_;
        while (now_ - start < 60s && read.size() < block.size()) {
            const std::size_t room = Port(0).TransmitRoom();
            const std::size_t more = std::min(room, block.size() - offered);
            Queue(0, block.substr(offered, more));
            offered += more;
            if (now_ - start >= 10s) {
                while (std::optional<std::uint8_t> byte = Port(1).TakeReceived()) {
                    read.push_back(static_cast<char>(*byte));
                }
            }
            Elapse(100ms);
            if (offered == block.size() && Port(0).TransmitterIdle() &&
                Port(1).ReceiveCount() == 0 && now_ - start >= 10s) {
                break;
            }
        }
        return read;
    }
};

TEST_F(FlowTest, ABlockLargerThanTheReceiveBufferCrossesWholeWithFlowControlOn) {
    struct SetUp {
        std::uint16_t ax;
        std::uint16_t port;
        std::uint16_t bx = 0;
        std::uint16_t cx = 0;
    };
    struct Row {
        const char* name;
        std::vector<SetUp> calls;
    };
    const Row rows[] = {
        {"XON/XOFF", {{0x1E00, 0, 0x0300}, {0x1E00, 1, 0x0300}}},
        {"XON/XOFF of their own", {{0x1E00, 0, 0x0300, 0x0605}, {0x1E00, 1, 0x0300, 0x0605}}},
        {"pacing both ways", {{0xFEC0, 0}, {0xFEC0, 1}}},
        {"RTS/CTS", {{0x1E00, 0, 0x0012}, {0x1E00, 1, 0x0012}}},
        {"DTR/DSR", {{0x1E00, 0, 0x0021}, {0x1E00, 1, 0x0021}}},
        {"DTR/DCD", {{0x1E00, 0, 0x0081}, {0x1E00, 1, 0x0081}}},
        {"CTS by 0xFB, RTS by 0x1E", {{0xFB13, 0}, {0x1E00, 1, 0x0002}}},
    };
    const std::string block = Pattern(10000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const SetUp& call : row.calls) {
            ASSERT_NE(Ah(Call(call.ax, call.port, call.bx, call.cx)), 0xFF);
        }
        EXPECT_EQ(Cross(block), block);
        EXPECT_EQ(Call(0xF402, 1).ax, 0);  // no overrun
        EXPECT_EQ(Call(0xF401, 0).ax, 10000);
        // The flow characters were taken, not stored: port 0 read none.
        EXPECT_EQ(Call(0x0A00, 0).ax, 0);
        for (std::uint16_t port : {0, 1}) Call(0x1100, port);
    }
}

TEST_F(FlowTest, WithoutFlowControlTheOverrunShows) {
    const std::string block = Pattern(6000);
    const std::string read = Cross(block);
    EXPECT_EQ(read, block.substr(0, 4096));  // what fitted, then nothing
    EXPECT_EQ(Call(0xF402, 1).ax, 6000 - 4096);
    EXPECT_EQ(Call(0xF406, 1).ax, 6000 - 4096);
    EXPECT_EQ(Call(0xF400, 1).ax, 6000);
}

TEST_F(FlowTest, TheReceiverHoldsOffAtItsHighMarkAndLetsGoAtItsLowMark) {
    Call(0x1E00, 2, 0x0012, 0x0000);  // both ends RTS/CTS
    Call(0x1E00, 3, 0x0012, 0x0000);
    ASSERT_NE(Ah(Call(0x1C01, 3, 40)), 0xFF);   // RX low
    ASSERT_NE(Ah(Call(0x1C02, 3, 100)), 0xFF);  // RX high
    Queue(2, Pattern(300));
    Elapse(1s);
    // RTS drops the moment the 100th is in, before the next can start.
    EXPECT_EQ(Call(0x0A00, 3).ax, 100);
    EXPECT_EQ(Bl(Call(0x0500, 3, 0)), modem_lines::kDtr);
    EXPECT_EQ(Call(0xFD01, 2).cx, 200);

    std::vector<std::uint8_t> some(59);
    Port(3).TakeReceived(some);  // 41 left: above the low mark, still held
    Elapse(1s);
    EXPECT_EQ(Call(0x0A00, 3).ax, 41);
    Port(3).TakeReceived(std::span(some.data(), 1));  // 40: let go
    EXPECT_EQ(Bl(Call(0x0500, 3, 0)), modem_lines::kAll);
    Elapse(Port(2).line_settings().TimeFor(10));
    EXPECT_EQ(Call(0x0A00, 3).ax, 50);
}

TEST_F(FlowTest, ReceivePauseHoldsThePeerOffUntilResumed) {
    struct Row {
        const char* name;
        std::uint16_t flow_bx;
    };
    for (const Row& row : {Row{"XON/XOFF", 0x0300}, Row{"RTS/CTS", 0x0012}}) {
        SCOPED_TRACE(row.name);
        Call(0x1E00, 4, row.flow_bx, 0x0000);
        Call(0x1E00, 5, row.flow_bx, 0x0000);
        EXPECT_NE(Ah(Call(0x1800, 5)), 0xFF);
        Elapse(10ms);  // an XOFF takes a character time to arrive
        Queue(4, "later");
        Elapse(1s);
        EXPECT_EQ(Call(0x0A00, 5).ax, 0);
        EXPECT_EQ(Port(4).TransmitHold(), row.flow_bx == 0x0300 ? "XOFF" : "CTS");

        EXPECT_NE(Ah(Call(0x1801, 5)), 0xFF);
        Elapse(10ms);  // the XON, then the data
        EXPECT_EQ(Call(0x0A00, 5).ax, 5);
        EXPECT_EQ(Port(4).TransmitHold(), "");
        for (std::uint16_t port : {4, 5}) Call(0x1100, port);
    }
}

TEST_F(FlowTest, XonAndXoffAreTakenOnlyWithTransmitSoftwareFlow) {
    Call(0x1E00, 6, 0x0100, 0x5351);  // port 6: transmit XON/XOFF, XON 'Q', XOFF 'S'
    Port(6).SetTransmitPaused(true, now_);
    Queue(6, "data");
    Send(7, "S");  // XOFF from the far end
    Port(6).SetTransmitPaused(false, now_);
    Elapse(1s);
    EXPECT_EQ(Call(0x0A00, 7).ax, 0);
    EXPECT_EQ(Call(0x0A00, 6).ax, 0);  // taken, not stored
    EXPECT_EQ(Call(0xF400, 6).ax, 1);  // but received
    EXPECT_EQ(Port(6).TransmitHold(), "XOFF");

    Send(7, "Q");
    Elapse(Port(6).line_settings().TimeFor(4));
    EXPECT_EQ(Call(0x0A00, 7).ax, 4);

    // The old characters, and any once the flow is off, are data.
    Send(7, "\x11\x13S");
    EXPECT_EQ(Call(0x0A00, 6).ax, 2);
    Call(0x1E00, 6, 0x0000, 0x0000);
    Send(7, "S");
    EXPECT_EQ(Call(0x0A00, 6).ax, 3);
}

TEST_F(FlowTest, AnXoffNotYetSentIsTakenBack) {
    // Port 1 holds its transmitter in a break: the XOFF of its pause cannot
    // go, and its resume takes it back instead of sending XON after it.
    Call(0x1E00, 0, 0x0300, 0x0000);
    Call(0x1E00, 1, 0x0300, 0x0000);
    Call(0x0401, 1, 0x0000, 0x0307);
    Call(0x1800, 1);
    Call(0x1801, 1);
    Call(0x0400, 1, 0x0000, 0x0307);
    Elapse(1s);
    EXPECT_EQ(Call(0xF401, 1).ax, 0);  // port 1 sent nothing
    EXPECT_EQ(Call(0xF400, 0).ax, 0);
}

}  // namespace
}  // namespace lines_flow_test
}  // namespace portbios::testing
