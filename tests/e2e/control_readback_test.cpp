// The setup and information programs against the real daemon: what one run
// sets, a later run reads back or puts to use, and what a port's switches do
// to the port at the other end of its cable.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/eventually.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/program_prompts.h"
#include "tests/support/text.h"

namespace control_readback_test {
namespace {

namespace wire = portbios::wire;
using rig::RunSteps;
using rig::Step;
using Clock = std::chrono::steady_clock;

class ControlReadBack : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.Ready()) << daemon_.Log(); }
    void TearDown() override { EXPECT_TRUE(daemon_.Stop()) << daemon_.Log(); }

    // Runs `program` on `port` through the further steps; the screen after
    // the port number's line must be `tail`.
    void Run(const std::string& program, const std::string& port, const std::vector<Step>& steps,
             const std::string& tail) {
        SCOPED_TRACE(program + " on port " + port);
        std::vector<Step> all = {rig::Port(port)};
        all.insert(all.end(), steps.begin(), steps.end());
        std::string output;
        ASSERT_TRUE(RunSteps(program, daemon_.ProgramOptions(), all, output));
        EXPECT_EQ(output, rig::ExitedPtyText("\nEnter DX : " + port + "\n" + tail))
            << rig::Printable(output);
    }

    // Connects anew for this one request. An empty result means that no answer came; a refused
    // call still returns registers, so testing for presence alone does not check AH.
    std::optional<wire::CpuRegisters> Call(std::uint16_t ax, std::uint16_t dx) {
        rig::PortBiosClient client(daemon_.SocketPath());
        return client.Call(wire::CpuRegisters{.ax = ax, .dx = dx});
    }

    // Waits, bounded, until `port` has `count` bytes waiting.
    testing::AssertionResult WaitForReceived(std::uint16_t port, std::uint16_t count) {
        std::optional<wire::CpuRegisters> out;
        // A call without an answer ends the wait: no answer comes later.
        if (rig::Eventually([&] { return !(out = Call(0x0A00, port)) || out->ax == count; }) &&
            out && out->ax == count) {
            return testing::AssertionSuccess();
        }
        if (!out) return testing::AssertionFailure() << "no answer";
        return testing::AssertionFailure() << out->ax << " bytes at port " << port;
    }

    rig::Daemon daemon_;
};

TEST_F(ControlReadBack, AWaterMarkSetIsReadBackAndOneOutOfOrderIsRefused) {
    Run("svc1b", "3", {{"High Water : ", "c"}},
        rig::prompts::kGetMarkMenu +
            "\nCall   - AH : 1B     AL : 02\nReturn - AX : 1000   BX : 0E00   DH : 60   ZF : 0");
    Run("svc1c", "3", {{"High Water : ", "c"}, {"water mark : ", "c00<enter>"}},
        rig::prompts::kSetMarkMenu +
            "\nEnter New water mark : c00\n\nCall   - AH : 1C   AL : 02   BX : 0C00"
            "\nReturn - AH : 60");
    Run("svc1b", "3", {{"High Water : ", "C"}},
        rig::prompts::kGetMarkMenu +
            "\nCall   - AH : 1B     AL : 02\nReturn - AX : 1000   BX : 0C00   DH : 60   ZF : 0");

    // RX low may not reach RX high: refused, and nothing changes.
    Run("svc1c", "3", {{"High Water : ", "b"}, {"water mark : ", "C00<enter>"}},
        rig::prompts::kSetMarkMenu +
            "\nEnter New water mark : C00\n\nCall   - AH : 1C   AL : 01   BX : 0C00"
            "\nReturn - AH : FF");
    // The refusal rests on the earlier step: RX high now stands at 0C00, so an equal RX low is
    // already too high, whereas the 0E00 of a fresh port would have left room for it.
    Run("svc1b", "3", {{"High Water : ", "b"}},
        rig::prompts::kGetMarkMenu +
            "\nCall   - AH : 1B     AL : 01\nReturn - AX : 1000   BX : 0200   DH : 60   ZF : 0");
    // The marks are the port's own.
    Run("svc1b", "2", {{"High Water : ", "c"}},
        rig::prompts::kGetMarkMenu +
            "\nCall   - AH : 1B     AL : 02\nReturn - AX : 1000   BX : 0E00   DH : 60   ZF : 0");
}

TEST_F(ControlReadBack, TheReceiveTimeOutSetIsTheOneReceiveWaits) {
    // The entry is decimal, in hundredths of a second, so 200 means two seconds. The call returns
    // the value it replaces: 0064 is the default 100, and the last run gets 00C8, the 200 set
    // here.
    Run("svc21", "4", {{"Enter AL : ", "200<enter>"}},
        "\nEnter AL : 200\n\nCall   - AH : 21\nReturn - AX : 0064 ");
    // Two seconds, twice the default: svc02 gives up no sooner.
    const Clock::time_point before = Clock::now();
    Run("svc02", "4", {{"H)ex : ", "h"}, {"# bytes : ", "1<enter>"}},
        "A)SCII or H)ex : \nEnter # bytes : 1\nAH : E0  AL : 00    ");
    // The program's own start-up is inside the measured time, so this lower bound is all the clock
    // can show.
    EXPECT_GE(Clock::now() - before, std::chrono::seconds(2));
    Run("svc21", "4", {{"Enter AL : ", "5<enter>"}},
        "\nEnter AL : 5\n\nCall   - AH : 21\nReturn - AX : 00C8 ");
}

TEST_F(ControlReadBack, EventsEnabledAndReportedLatchIntoTheEventWord) {
    Run("svcf4", "0", {}, "\nCall   - AH : F4\nReturn - AX : 0000");
    std::string output;
    ASSERT_TRUE(RunSteps("svc1f", daemon_.ProgramOptions(),
                         {{"Enter DX : ", "0<enter>"},
                          {"Disable Events : ", "a"},
                          {"Q)uit", "d"},
                          {"", "e"},
                          {"", "q"}},
                         output));
    // BL is the upper half of the mask and AL the lower, giving 1028. The word read later, 1008,
    // is 0008 for the data received plus 1000 for the CTS change, both within it.
    EXPECT_NE(output.find("Call   - AH : 1F   AL : 28   BL : 10"), std::string::npos)
        << rig::Printable(output);
    Run("svc22", "0", {{"E)nable  : ", "e"}},
        "\nD)isable    E)nable  : \nCall   - AH : 22     AL : 01\nReturn - AH : 60");

    // A byte from the cable's far end, and its RTS dropped: data received
    // and a CTS change.
    ASSERT_TRUE(Call(0x0141, 1));
    ASSERT_TRUE(WaitForReceived(0, 1));
    // The svcfb menu opens with its lines off, so picking only a and quitting sends RTS as off.
    ASSERT_TRUE(RunSteps("svcfb", daemon_.ProgramOptions(),
                         {{"Enter DX : ", "1<enter>"}, {"Q)uit", "a"}, {"", "q"}}, output));
    Run("svcf4", "0", {}, "\nCall   - AH : F4\nReturn - AX : 1008");
    Run("svcf4", "0", {}, "\nCall   - AH : F4\nReturn - AX : 0000");  // cleared once read
}

TEST_F(ControlReadBack, LoopbackBringsACabledPortsBytesBackToItself) {
    Run("svc20", "0", {{"E)nable  : ", "E"}},
        "\nD)isable    E)nable  : \nCall   - AH : 20     AL : 01\nReturn - AH : 60");
    // 5A is 'Z'. Waiting on port 0 first shows that the byte has landed, so the zero then found at
    // port 1 means it did not take the cable.
    ASSERT_TRUE(Call(0x015A, 0));
    ASSERT_TRUE(WaitForReceived(0, 1));
    EXPECT_TRUE(WaitForReceived(1, 0));
    // This read also empties port 0, which the closing wait for 0 bytes there relies on.
    const std::optional<wire::CpuRegisters> back = Call(0x0200, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ax & 0xFF, 'Z');

    Run("svc20", "0", {{"E)nable  : ", "d"}},
        "\nD)isable    E)nable  : \nCall   - AH : 20     AL : 00\nReturn - AH : 60");
    ASSERT_TRUE(Call(0x015A, 0));
    ASSERT_TRUE(WaitForReceived(1, 1));
    EXPECT_TRUE(WaitForReceived(0, 0));
}

TEST_F(ControlReadBack, TheLinesSetBySvcfbArriveAtTheCabledPort) {
    std::string output;
    ASSERT_TRUE(RunSteps("svcfb", daemon_.ProgramOptions(),
                         {{"Enter DX : ", "2<enter>"}, {"Q)uit", "b"}, {"", "c"}, {"", "q"}},
                         output));
    EXPECT_NE(output.find("Call   - AH : FB     AL : 12"), std::string::npos)
        << rig::Printable(output);
    // Port 3 sees RTS as CTS, still on; DTR as DSR and DCD, both dropped.
    Run("svc08", "3", {}, "\nCall   - AH : 08 \nReturn - AH : 60   AL : 1A  ZF : 1");
}

TEST_F(ControlReadBack, TheDriverAndItsBoardsAsTheDefaultAdapterHasThem) {
    Run("svc0600", "0", {},
        "Call   - AH : 06  AL : 00\nReturn - AH : 06  AL : 00  ES:BX - C800:0000"
        "\nName : PORTBIOS");
    Run("svc06ff", "0", {}, "\nVersion : 0100  \nChannels : 0010  \nName @ C800:0000  : PORTBIOS");
    Run("svc0601", "0", {},
        "\nChannels : 0010 \nVersion  : 0100 \nBoards   : 0002 \nDX Low   : 0000 ");
    // Boards count from 0: board 0 has ports 0 to 7, so board 1 starts at DX 0008, and number 2 is
    // the first to get ERROR.
    Run("svc0602", "0", {{"Board Number : ", "1<enter>"}},
        "\nEnter Board Number : 1\n\nIRQ        : 0B \nBoard Type : Cedar \nWindow     : D800 "
        "\nPORT       : 0320 \nChannels   : 0008 \nDX Low     : 0008 ");
    Run("svc0602", "0", {{"Board Number : ", "2<enter>"}}, "\nEnter Board Number : 2\n\nERROR");
}

}  // namespace
}  // namespace control_readback_test
