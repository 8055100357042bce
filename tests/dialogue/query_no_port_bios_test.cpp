// The query programs where no port BIOS answers, and with their standard
// streams on pipes instead of a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/dialogue.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/piped_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace query_no_port_bios_test {
namespace {

struct UnreachableCase {
    const char* program;
    const char* call_line;
};

void PrintTo(const UnreachableCase& c, std::ostream* os) {
    *os << c.program;
}

class QueryUnreachable : public testing::TestWithParam<UnreachableCase> {};

// Nothing listens at the socket and the daemon cannot be started: one line on
// standard error, a failing exit status and no Return line for a call that
// never happened.
TEST_P(QueryUnreachable, SaysSoOnceAndShowsNoReturnLine) {
    const UnreachableCase& c = GetParam();
    rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("nobody.sock");
    options.daemon_path = rig::kNoDaemon;
    options.separate_stderr = true;
    rig::Dialogue run(c.program, options);
    ASSERT_TRUE(run.Answer("Enter DX : ", "10<enter>"));
    ASSERT_TRUE(run.WaitExit());

    EXPECT_EQ(run.Output(), rig::ExitedPtyText(std::string("\nEnter DX : 10\n\n") + c.call_line));
    std::string error = run.Stderr();
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_EQ(error.back(), '\n') << error;
    EXPECT_EQ(error.rfind(std::string(c.program) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(options.socket_path), std::string::npos) << error;
    ASSERT_TRUE(run.ExitCode());
    EXPECT_NE(*run.ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothCallForms, QueryUnreachable,
                         testing::Values(UnreachableCase{"svc08", "Call   - AH : 08 "},
                                         UnreachableCase{"svc0d", "Call   - AH : 0D"}),
                         [](const testing::TestParamInfo<UnreachableCase>& info) {
                             return std::string(info.param.program);
                         });

struct PipedCase {
    const char* name;
    const char* input;
    std::uint16_t dx;
};

void PrintTo(const PipedCase& c, std::ostream* os) {
    *os << c.name;
}

class QueryPiped : public testing::TestWithParam<PipedCase> {};

// As `printf '10\n' | svc08`: the line is read without echo, the rest of the
// course is as on the terminal; at the end of the input the entry yields no
// number and the call is made all the same.
TEST_P(QueryPiped, RunsTheWholeCourseFromAStream) {
    const PipedCase& c = GetParam();
    rig::TestPortBios bios;
    bios.QueueReply({.ax = 0x6130, .flags = 0x0040});
    rig::PipedResult result;
    ASSERT_TRUE(rig::RunPiped("svc08", c.input, rig::Against(bios), result));

    EXPECT_EQ(result.out, "\nEnter DX : \nCall   - AH : 08 \nReturn - AH : 61   AL : 30  ZF : 1");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(rig::ReceivedOnce(bios, {.ax = 0x0800, .dx = c.dx}));
}

INSTANTIATE_TEST_SUITE_P(Inputs, QueryPiped,
                         testing::Values(PipedCase{"one_line", "10\n", 10},
                                         PipedCase{"line_without_its_end", "12", 12},
                                         PipedCase{"empty_lines_first", "\n\n7\n", 7},
                                         PipedCase{"end_of_input", "", 0xFFFF}),
                         [](const testing::TestParamInfo<PipedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace query_no_port_bios_test
