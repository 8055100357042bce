// The line setup programs against the real daemon: what one run sets, a
// later run reads back (line settings and flow bytes by svc0c, the modem
// lines by svc05), and what a port's lines and break do reaches the port at
// the other end of its cable.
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

namespace setup_line_readback_test {
namespace {

namespace wire = portbios::wire;
using rig::Entry;
using rig::Key;
using rig::Port;
using rig::Screen;
using rig::Step;
using namespace rig::prompts;

// On an idle port: transmit buffer empty and transmitter idle.
constexpr const char* kIdleStatus = "60";
// A cabled port whose peer holds DTR and RTS high: CTS, DSR and DCD.
constexpr const char* kPeerLinesHigh = "B0";

class SetupLineReadBack : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.Ready()) << daemon_.Log(); }
    void TearDown() override { EXPECT_TRUE(daemon_.Stop()) << daemon_.Log(); }

    // Runs `program` through the exchanges and checks its whole screen.
    void Run(const std::string& program, const std::vector<Step>& exchanges,
             const std::string& tail) {
        SCOPED_TRACE(program);
        std::string output;
        ASSERT_TRUE(rig::RunSteps(program, daemon_.ProgramOptions(), exchanges, output));
        EXPECT_EQ(output, rig::ExitedPtyText(Screen(exchanges, tail))) << rig::Printable(output);
    }

    // svc0c on `port`: the Return line's six bytes and the report's names.
    void ExpectReport(const std::string& port, const std::string& ah, const std::string& al,
                      const std::string& bh, const std::string& bl, const std::string& ch,
                      const std::string& cl, const std::string& parity,
                      const std::string& stop_bits, const std::string& length,
                      const std::string& baud) {
        Run("svc0c", {Port(port)},
            "\nCall   - AH : 0C \nReturn - AH : " + ah + "  AL : " + al + "  BH : " + bh +
                "  BL : " + bl + "  CH : " + ch + "  CL : " + cl + " " + "\nParity    : " + parity +
                "\nStop Bits : " + stop_bits + "\nLength    : " + length + "\nBaud      : " + baud +
                "\nS/W Flow  : " + ah + "\nH/W Flow  : " + al);
    }

    // AX of 0x03 on `port`: AH the line status, AL the modem status. The call
    // clears the latched line bits and the modem change bits.
    std::optional<std::uint16_t> Status(std::uint16_t port) {
        rig::PortBiosClient client(daemon_.SocketPath());
        std::optional<wire::CpuRegisters> out =
            client.Call(wire::CpuRegisters{.ax = 0x0300, .dx = port});
        if (!out) return std::nullopt;
        return out->ax;
    }

    rig::Daemon daemon_;
};

TEST_F(SetupLineReadBack, ExtendedSettingsAreReportedByName) {
    ExpectReport("2", "00", "00", "00", "00", "03", "07", "None", "1", "8", "9600");

    Run("svc04",
        {Port("2"), Key(kBreak, "n"), Key(kParity, "e"), Key(kStopBits, "2"), Key(kDataBits, "7"),
         Key(kRate04, "j")},
        "\n Call   - AH : 04  AL : 00  \n        - BH : 02  BL : 01  \n        - CH : 02  CL : 09  "
        "\n Return - AH : " +
            std::string(kIdleStatus) + "  AL : " + kPeerLinesHigh);

    ExpectReport("2", "00", "00", "02", "01", "02", "09", "Even", "2", "7", "38400");
    // The settings are the port's own: its cable peer keeps the defaults.
    ExpectReport("3", "00", "00", "00", "00", "03", "07", "None", "1", "8", "9600");

    Run("svc04",
        {Port("2"), Key(kBreak, "n"), Key(kParity, "o"), Key(kStopBits, "1"), Key(kDataBits, "5"),
         Key(kRate04, "r")},
        "\n Call   - AH : 04  AL : 00  \n        - BH : 01  BL : 00  \n        - CH : 00  CL : 11  "
        "\n Return - AH : " +
            std::string(kIdleStatus) + "  AL : " + kPeerLinesHigh);
    ExpectReport("2", "00", "00", "01", "00", "00", "11", "Odd", "1", "5", "1800");
}

TEST_F(SetupLineReadBack, StandardSettingsAreReportedByName) {
    Run("svc00",
        {Port("4"), Key(kDataBits, "7"), Key(kStopBits, "2"), Key(kParity, "o"), Key(kRate00, "c")},
        "\n Call   - AH : 00  AL : 4E  DX : 0004 \n Return - AH : " + std::string(kIdleStatus) +
            "  AL : " + kPeerLinesHigh);
    ExpectReport("4", "00", "00", "01", "01", "02", "02", "Odd", "2", "7", "300");

    // Rate code 000 names "110/19200"; this port BIOS takes it as 19200.
    Run("svc00",
        {Port("4"), Key(kDataBits, "8"), Key(kStopBits, "1"), Key(kParity, "e"), Key(kRate00, "a")},
        "\n Call   - AH : 00  AL : 1B  DX : 0004 \n Return - AH : " + std::string(kIdleStatus) +
            "  AL : " + kPeerLinesHigh);
    ExpectReport("4", "00", "00", "02", "00", "03", "08", "Even", "1", "8", "19200");
}

TEST_F(SetupLineReadBack, FlowAndPacingAreReportedAsTheirBytes) {
    Run("svc1e",
        {Port("6"), Key(kSoftware, "B"), Key(kNewCharacters, "n"), Key(kReceive, "B"),
         Key(kTransmit, "G")},
        "\nCall   - AH : 1E  BH : 03  BL : B3  CH : 00  CL : 00\nReturn - AH : " +
            std::string(kIdleStatus));
    ExpectReport("6", "03", "B3", "00", "00", "03", "07", "None", "1", "8", "9600");

    // Pacing sets the software flow alone: receive is bit 1, transmit bit 0.
    Run("svcfe", {Port("6"), Key(kPacing, "b")}, "\nCall   - AH : FE     AL : 40");
    ExpectReport("6", "02", "B3", "00", "00", "03", "07", "None", "1", "8", "9600");
    Run("svcfe", {Port("6"), Key(kPacing, "C")}, "\nCall   - AH : FE     AL : 80");
    ExpectReport("6", "01", "B3", "00", "00", "03", "07", "None", "1", "8", "9600");

    Run("svc1e", {Port("6"), Key(kSoftware, "N"), Key(kReceive, "D"), Key(kTransmit, "A")},
        "\nCall   - AH : 1E  BH : 00  BL : 11  CH : 00  CL : 00\nReturn - AH : " +
            std::string(kIdleStatus));
    ExpectReport("6", "00", "11", "00", "00", "03", "07", "None", "1", "8", "9600");
}

TEST_F(SetupLineReadBack, WrittenLinesAreReadBackAndArriveAtTheCablePeer) {
    ASSERT_EQ(Status(1), 0x60B0);  // the peer's lines high, no change yet

    const std::vector<Step> read = {Port("0"), Key(kDirection, "r")};
    Run("svc05", read, "\nCall   - AH : 05  AL : 00  BL: 00\nReturn - AH : 60  AL : B0  BL: 03");

    // DTR high and RTS low: the peer sees DSR and DCD, CTS dropped (change bit 0).
    Run("svc05", {Port("0"), Key(kDirection, "w"), Key(kSettings, "b")},
        "\nCall   - AH : 05  AL : 01  BL: 01\nReturn - AH : 60  AL : B0  BL: 01");
    Run("svc05", read, "\nCall   - AH : 05  AL : 00  BL: 00\nReturn - AH : 60  AL : B0  BL: 01");
    EXPECT_EQ(Status(1), 0x60A1);

    // Both low: DSR and DCD drop too (change bits 1 and 3).
    Run("svc05", {Port("0"), Key(kDirection, "W"), Key(kSettings, "A")},
        "\nCall   - AH : 05  AL : 01  BL: 00\nReturn - AH : 60  AL : B0  BL: 00");
    EXPECT_EQ(Status(1), 0x600A);

    // RTS alone: CTS rises (change bit 0).
    Run("svc05", {Port("0"), Key(kDirection, "W"), Key(kSettings, "c")},
        "\nCall   - AH : 05  AL : 01  BL: 02\nReturn - AH : 60  AL : B0  BL: 02");
    Run("svc05", read, "\nCall   - AH : 05  AL : 00  BL: 00\nReturn - AH : 60  AL : B0  BL: 02");
    EXPECT_EQ(Status(1), 0x6011);
    // The writing port's own inputs follow its peer's lines, untouched.
    EXPECT_EQ(Status(0), 0x60B0);
}

TEST_F(SetupLineReadBack, ABreakReachesTheCablePeer) {
    ASSERT_EQ(Status(1), 0x60B0);
    Run("svc07", {Port("0"), Entry(kBreakTime, "1")},
        "Call   - AH : 07  AL : 01  BX : 0001\nReturn - AH : 60 ");

    // A 10 ms break: wait, bounded, for the peer to latch "break received".
    constexpr std::uint16_t kBreakReceived = 0x1000;
    std::optional<std::uint16_t> status;
    rig::Eventually([&] { return !(status = Status(1)) || (*status & kBreakReceived) != 0; });
    ASSERT_TRUE(status);
    EXPECT_EQ(*status & kBreakReceived, kBreakReceived);
}

}  // namespace
}  // namespace setup_line_readback_test
