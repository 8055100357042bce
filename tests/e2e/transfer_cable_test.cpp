// The data transfer programs against the real daemon: what one program sends
// on a port arrives where the port is cabled or plugged, and another
// program, run after it, reads it there.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/dialogue.h"
#include "tests/support/eventually.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

namespace transfer_cable_test {
namespace {

namespace wire = portbios::wire;

// One exchange with a program. Empty `keys` make the step a pure wait, which moves the search past
// a text before the next prompt is looked for.
struct Step {
    std::string wait_for;
    std::string keys;
};

// Runs `program` through the steps; `output` gets what it wrote.
testing::AssertionResult RunProgram(const std::string& program, const rig::RunOptions& options,
                                    const std::vector<Step>& steps, std::string& output) {
    rig::Dialogue run(program, options);
    for (const Step& step : steps) {
        if (auto answered = run.Answer(rig::PtyText(step.wait_for), step.keys); !answered) {
            return answered;
        }
    }
    testing::AssertionResult ended = run.WaitExit();
    // Taken before `ended` is looked at, so the caller has the text even when the program had to
    // be killed.
    output = run.Output();
    if (!ended) return ended;
    // ExitCode() is nullopt after a signal, which also differs from 0, so such an end fails here
    // too.
    if (run.ExitCode() != 0) {
        return testing::AssertionFailure() << program << " failed: " << rig::Printable(output);
    }
    return testing::AssertionSuccess();
}

// Waits, bounded, until `count` bytes wait on `port`: the line may take its
// time to carry them.
testing::AssertionResult Arrived(const rig::Daemon& daemon, std::uint16_t port,
                                 std::uint16_t count) {
    rig::PortBiosClient client(daemon.SocketPath());
    wire::CpuRegisters regs;
    regs.ax = 0x0A00;
    regs.dx = port;
    std::optional<wire::CpuRegisters> answer;
    // A missing answer ends the wait at once instead of using up the bound. `>=` also stops on a
    // surplus, which the exact comparison below then reports.
    rig::Eventually([&] { return !(answer = client.Call(regs)) || answer->ax >= count; });
    if (!answer) return testing::AssertionFailure() << "the daemon did not answer";
    if (answer->ax != count) {
        return testing::AssertionFailure()
               << answer->ax << " bytes on port " << port << ", not " << count;
    }
    return testing::AssertionSuccess();
}

// Space to tilde, 0x20 to 0x7E: 95 characters, the 5F typed as the count in the test below.
std::string Printables() {
    std::string text;
    for (char c = ' '; c <= '~'; ++c) text.push_back(c);
    return text;
}

TEST(TransferCable, ABlockWrittenOnPort0IsReadOnPort1) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const rig::RunOptions options = daemon.ProgramOptions();

    std::string written;
    ASSERT_TRUE(RunProgram("svc0e", options,
                           {{"Enter DX : ", "0<enter>"},
                            {"H)ex : ", "a"},
                            {"bytes to send : ", "n"},
                            {"(in hex) : ", "5f<enter>"},
                            {"S)pecify Data : ", "r"}},
                           written));
    // All 95 bytes queued; DH is whatever the line's status is by then.
    const std::string write_return = "\r\nReturn - AX : 005F   DH : ";
    // The last match is the one looked at. The 2 added below skips the two digits of DH, and the
    // comparison then runs to the very end of the output.
    const std::size_t at = written.rfind(write_return);
    ASSERT_NE(at, std::string::npos) << rig::Printable(written);
    EXPECT_EQ(written.substr(at + write_return.size() + 2), "   ZF : 0 \r\n")
        << rig::Printable(written);
    // Queued bytes may still be on their way; waiting here keeps the count that svc0f reports from
    // depending on timing.
    ASSERT_TRUE(Arrived(daemon, 1, 0x5F));

    std::string read;
    // Asks for more than the 95 bytes there, so AX shows what was read and not what was asked for.
    ASSERT_TRUE(RunProgram(
        "svc0f", options,
        {{"Enter DX : ", "1<enter>"}, {"Enter # bytes : ", "100<enter>"}, {"H)ex : ", "a"}}, read));
    const std::string tail =
        "\r\nReturn - AX : 005F   DH : 60     ZF : 0 \r\n" + Printables() + "\r\n";
    // Without this the unsigned subtraction below would wrap on a short output, and substr would
    // throw.
    ASSERT_GE(read.size(), tail.size());
    EXPECT_EQ(read.substr(read.size() - tail.size()), tail) << rig::Printable(read);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

TEST(TransferCable, CharactersSentOnAPluggedPortComeBackToIt) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const rig::RunOptions options = daemon.ProgramOptions();

    std::string sent;
    // Three bytes go in on one line. The step without keys waits for the return of the last one,
    // 0a, so that ffff goes to a prompt printed after it and not to an earlier one.
    ASSERT_TRUE(RunProgram("svc01", options,
                           {{"Enter DX : ", "8<enter>"},
                            {"H)ex : ", "h"},
                            {"bytes to send : ", "d"},
                            {"Enter byte : ", "4F 4B 0A<enter>"},
                            {"Return - AL : 0a", ""},
                            {"Enter byte : ", "ffff<enter>"}},
                           sent));
    EXPECT_EQ(sent.find("AH : 8"), std::string::npos) << rig::Printable(sent);
    ASSERT_TRUE(Arrived(daemon, 8, 3));

    // Three characters waiting, then the receive time-out for the fourth.
    std::string received;
    ASSERT_TRUE(RunProgram(
        "svc02", options,
        {{"Enter DX : ", "8<enter>"}, {"H)ex : ", "h"}, {"Enter # bytes : ", "4<enter>"}},
        received));
    // AH is 61 while more characters wait, 60 with the last of them, and E0 with AL 00 when the
    // fourth does not come. The whole output is compared, so extra text fails too.
    EXPECT_EQ(received,
              rig::ExitedPtyText("\nEnter DX : 8\nA)SCII or H)ex : \nEnter # bytes : 4\n"
                                 "AH : 61  AL : 4F    AH : 61  AL : 4B    AH : 60  AL : 0A    "
                                 "AH : E0  AL : 00    "));
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace transfer_cable_test
