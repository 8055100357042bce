// The statuses the daemon, its commands, the monitor and the programs end
// with, one rule for all of them: 0 when what was asked was done; 1 when the
// daemon is absent or refuses, or a program's keys end while it waits for
// one; 2 for a bad command line or configuration. A program whose input
// ends at a numeric entry has been given no number there and goes on to
// its end, with 0. Each case runs the real executable on pipes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/piped_run.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"

namespace exit_status_test {
namespace {

struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string said;  // on standard error, or "" for nothing at all
};

void Check(const Case& c, const rig::RunOptions& against) {
    SCOPED_TRACE(c.what);
    rig::RunOptions options = against;
    options.args = c.args;
    rig::PipedResult result;
    ASSERT_TRUE(rig::RunPiped(rig::ProgramPath(c.program), c.input, options, result));
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    if (c.said.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
}

TEST(ExitStatus, OneRuleForTheDaemonItsCommandsTheMonitorAndThePrograms) {
    {
        // No daemon at the socket, and none to be started by a program.
        rig::TempDir dir;
        rig::RunOptions nobody;
        nobody.socket_path = dir.File("portbiosd.sock");
        const Case cases[] = {
            {"a word that names no port",
             "portbiosd",
             {"status", "abc"},
             "",
             2,
             "'abc' is no port number or range"},
            {"a misspelt option of status",
             "portbiosd",
             {"status", "--jsn"},
             "",
             2,
             "unknown argument '--jsn'"},
            {"a range that is none",
             "portbiosd",
             {"reset", "3-x"},
             "",
             2,
             "'3-x' is no port number or range"},
            {"stop takes no port", "portbiosd", {"stop", "3"}, "", 2, "unknown argument '3'"},
            {"an unknown option", "portbiosd", {"--bogus"}, "", 2, "unknown option '--bogus'"},
            {"a bad configuration",
             "portbiosd",
             {"--channel", "parity=mark"},
             "",
             2,
             "bad value 'mark'"},
            {"status with no daemon", "portbiosd", {"status"}, "", 1, "no daemon serves"},
            {"stop with no daemon", "portbiosd", {"stop"}, "", 1, "no daemon serves"},
            {"the monitor: a word that names no port",
             "portbios-monitor",
             {"--plain", "x"},
             "",
             2,
             "'x' is no port number or range"},
            {"the monitor: an unknown option",
             "portbios-monitor",
             {"--bogus"},
             "",
             2,
             "unknown argument '--bogus'"},
            {"the monitor with no daemon",
             "portbios-monitor",
             {"--plain"},
             "",
             1,
             "portbios-monitor: "},
            {"a program that reaches no port BIOS",
             "svc08",
             {},
             "0\n",
             1,
             "cannot reach the port BIOS"},
        };
        for (const Case& c : cases) Check(c, nobody);
    }

    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    const Case cases[] = {
        {"status", "portbiosd", {"status", "0"}, "", 0, ""},
        {"status -h", "portbiosd", {"status", "-h"}, "", 0, ""},
        {"-h", "portbiosd", {"-h"}, "", 0, ""},
        {"a port the adapter lacks",
         "portbiosd",
         {"status", "99"},
         "",
         1,
         "the adapter has no port 99"},
        {"the monitor: a port the adapter lacks",
         "portbios-monitor",
         {"--plain", "99"},
         "",
         1,
         "the adapter has no port 99"},
        {"the monitor -h", "portbios-monitor", {"-h"}, "", 0, ""},
        {"another start with other options",
         "portbiosd",
         {"--board", "channels=4"},
         "",
         1,
         "with other options"},
        {"an identical start in the foreground",
         "portbiosd",
         {"--foreground"},
         "",
         0,
         "portbiosd: the daemon of pid " + std::to_string(daemon.Pid()) + " already serves " +
             daemon.SocketPath() + "\n"},
        {"an identical start, detached", "portbiosd", {}, "", 0, ""},
        {"a program run to its end", "svc08", {}, "0\n", 0, ""},
        {"a program whose input ends at its numeric entry", "svc08", {}, "", 0, ""},
        {"a program whose input ends while it waits for a key",
         "svc05",
         {},
         "0\n",
         1,
         "svc05: end of keyboard input\n"},
    };
    for (const Case& c : cases) Check(c, daemon.ProgramOptions());
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace exit_status_test
