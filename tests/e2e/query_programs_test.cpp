// The twelve single-call query programs against the real daemon with its
// embedded default adapter: each runs from its prompt to its Return line and
// shows what a fresh channel gives.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/daemon.h"
#include "tests/support/dialogue.h"
#include "tests/support/piped_run.h"
#include "tests/support/text.h"

namespace query_programs_test {
namespace {

struct ProgramCase {
    const char* name;
    const char* program;
    const char* port;
    const char* lines;  // the Call and Return lines, "\n" as the program writes it
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class QueryProgramsOnTheDaemon : public testing::TestWithParam<ProgramCase> {};

TEST_P(QueryProgramsOnTheDaemon, RunFromPromptToReturnLine) {
    const ProgramCase& c = GetParam();
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    rig::Dialogue run(c.program, daemon.ProgramOptions());
    ASSERT_TRUE(run.Answer("Enter DX : ", std::string(c.port) + "<enter>"));
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.Output(),
              rig::ExitedPtyText(std::string("\nEnter DX : ") + c.port + "\n" + c.lines));
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// A fresh channel: nothing received, nothing to send (status 60: transmit
// buffer empty, transmitter idle). Port 0 is cabled to port 1, whose raised
// DTR and RTS show as DCD, DSR and CTS (modem status B0); port 8 has a
// loopback plug, which adds RI (F0). Port 16 does not exist: AH FF, and
// every other register as it went in.
INSTANTIATE_TEST_SUITE_P(
    DefaultAdapter, QueryProgramsOnTheDaemon,
    testing::Values(
        ProgramCase{"svc08", "svc08", "0",
                    "\nCall   - AH : 08 \nReturn - AH : 60   AL : B0  ZF : 1"},
        ProgramCase{"svc08_loopback_plug", "svc08", "8",
                    "\nCall   - AH : 08 \nReturn - AH : 60   AL : F0  ZF : 1"},
        ProgramCase{"svc09", "svc09", "0", "\nCall   - AH : 09\nReturn - AH : 60"},
        ProgramCase{"svc0a", "svc0a", "0",
                    "\nCall   - AH : 0A\nReturn - AX : 0000  DH : 60  ZF : 1"},
        ProgramCase{"svc0b", "svc0b", "0", "\nCall   - AH : 0B\nReturn - AH : 60"},
        ProgramCase{"svc10", "svc10", "0", "\nCall   - AH : 10\nReturn - AH : 60"},
        ProgramCase{"svc11", "svc11", "0", "\nCall   - AH : 11\nReturn - AH : 60"},
        ProgramCase{"svc12", "svc12", "0", "\nCall   - AH : 12\nReturn - AX : 1000"},
        ProgramCase{"svc13", "svc13", "0", "\nCall   - AH : 13\nReturn - AH : 60"},
        ProgramCase{"svc14", "svc14", "0",
                    "\nCall   - AH : 14\nReturn - AH : E0   AL : ASCII :    HEX : 00 "},
        ProgramCase{"svc15", "svc15", "0", "\nCall   - AH : 15\nReturn - AX : 1000"},
        ProgramCase{"svcf4", "svcf4", "0", "\nCall   - AH : F4\nReturn - AX : 0000"},
        ProgramCase{"svc09_no_such_port", "svc09", "16", "\nCall   - AH : 09\nReturn - AH : FF"},
        ProgramCase{"svc10_no_such_port", "svc10", "16", "\nCall   - AH : 10\nReturn - AH : FF"},
        ProgramCase{"svc12_no_such_port", "svc12", "16", "\nCall   - AH : 12\nReturn - AX : FF00"},
        ProgramCase{"svc15_port_minus_one", "svc15", "-1",
                    "\nCall   - AH : 15\nReturn - AX : FF00"},
        ProgramCase{"svcf4_no_such_port", "svcf4", "16", "\nCall   - AH : F4\nReturn - AX : FF08"}),
    [](const testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

// A port entry that yields no number (the input ended, or a mistyped port)
// leaves DX at FFFF, a port no adapter has: the call reaches no port and
// answers AH FF, and port 0 is left as it was. The functions about the
// adapter answer whatever DX holds.
TEST(QueryProgramsOnTheDaemon, APortEntryThatYieldsNoNumberReachesNoPort) {
    struct Row {
        const char* program;
        const char* input;
        const char* out;
    };
    const Row rows[] = {
        {"svc11", "", "\nEnter DX : \nCall   - AH : 11\nReturn - AH : FF"},
        {"svc21", "abc\n", "\nEnter DX : \nEnter AL : \nCall   - AH : 21\nReturn - AX : FF00 "},
        {"svc0a", "x1\n", "\nEnter DX : \nCall   - AH : 0A\nReturn - AX : FF00  DH : FF  ZF : 0"},
        // Port 0's time-out is still the one it started with (100 x 10 ms).
        {"svc21", "0\n5\n", "\nEnter DX : \nEnter AL : \nCall   - AH : 21\nReturn - AX : 0064 "},
        {"svc0601", "",
         "\nEnter DX : \nChannels : 0010 \nVersion  : 0100 \nBoards   : 0002 \nDX Low   : 0000 "},
        {"svc06ff", "",
         "\nEnter DX : \nVersion : 0100  \nChannels : 0010  \nName @ C800:0000  : PORTBIOS"},
    };
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.program) + " given \"" + row.input + "\"");
        rig::PipedResult result;
        ASSERT_TRUE(rig::RunPiped(row.program, row.input, daemon.ProgramOptions(), result));
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_code, 0);
    }
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace query_programs_test
