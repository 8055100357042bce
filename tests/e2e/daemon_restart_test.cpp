// A port BIOS that goes away between two calls of a running program: the
// program starts a new one and says, on a line of its own, that the ports
// are back at their defaults; where none can be started it says why, on a
// line of its own too.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/dialogue.h"
#include "tests/support/piped_run.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace daemon_restart_test {
namespace {

int Portbiosd(const std::string& socket, const std::vector<std::string>& args) {
    return rig::RunPortbiosd(socket, args).exit_code.value_or(-1);
}

// Whatever daemon a failed test leaves on the socket is stopped.
struct StopsWhatIsLeft {
    std::string socket;
    ~StopsWhatIsLeft() {
        if (rig::DaemonPidAt(socket)) static_cast<void>(rig::StopDaemonAt(socket));
    }
};

// svc03 shows the status once and again for every key, and waits for the
// key with its output in the middle of a line.
TEST(DaemonRestart, GoneBetweenCallsTheProgramStartsOneAndSaysSoOnItsOwnLine) {
    rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("s");
    options.daemon_path = rig::DaemonPath();
    const StopsWhatIsLeft cleanup{options.socket_path};
    ASSERT_EQ(Portbiosd(options.socket_path, {}), 0);

    rig::Dialogue run("svc03", options);
    ASSERT_TRUE(run.Answer("Enter DX : ", "0<enter>"));
    ASSERT_TRUE(run.WaitFor("AL : B0   "));
    ASSERT_EQ(Portbiosd(options.socket_path, {"stop"}), 0);
    ASSERT_TRUE(run.Type("x"));
    ASSERT_TRUE(run.WaitFor("defaults\r\nAH : 60   AL : B0   "));
    ASSERT_TRUE(run.Type("y"));
    ASSERT_TRUE(run.WaitFor("AH : 60   AL : B0   "));
    ASSERT_TRUE(run.Type("<esc>"));
    ASSERT_TRUE(run.WaitCleanExit());
    const std::string restarted =
        "AL : B0   \r\nsvc03: the port BIOS was restarted; ports are back at their defaults\r\n"
        "AH : 60   AL : B0   ";
    const std::string output = run.Output();
    EXPECT_NE(output.find(restarted), std::string::npos) << rig::Printable(output);
    EXPECT_EQ(output.find("restarted"), output.rfind("restarted")) << "said once";
    EXPECT_TRUE(rig::StopDaemonAt(options.socket_path));
}

// The daemon a program starts is its child: once it has gone, the program
// reaps it on its next call rather than keep a zombie until it ends.
TEST(DaemonRestart, ADaemonTheProgramStartedIsReapedOnceGone) {
    rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("s");
    options.daemon_path = rig::DaemonPath();
    const StopsWhatIsLeft cleanup{options.socket_path};

    rig::Dialogue run("svc03", options);
    ASSERT_TRUE(run.Answer("Enter DX : ", "0<enter>"));
    ASSERT_TRUE(run.WaitFor("AL : B0   "));
    const std::optional<pid_t> first = rig::DaemonPidAt(options.socket_path);
    ASSERT_TRUE(first);
    ASSERT_EQ(Portbiosd(options.socket_path, {"stop"}), 0);
    ASSERT_TRUE(run.Type("x"));
    ASSERT_TRUE(run.WaitFor("defaults\r\nAH : 60   AL : B0   "));
    EXPECT_TRUE(kill(*first, 0) != 0 && errno == ESRCH) << "pid " << *first << " left a zombie";
    ASSERT_TRUE(run.Type("<esc>"));
    ASSERT_TRUE(run.WaitCleanExit());
    EXPECT_TRUE(rig::StopDaemonAt(options.socket_path));
}

TEST(DaemonRestart, GoneBetweenCallsWithNoneToStartTheProgramSaysWhyOnItsOwnLine) {
    rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("s");
    options.daemon_path = rig::kNoDaemon;
    const StopsWhatIsLeft cleanup{options.socket_path};
    ASSERT_EQ(Portbiosd(options.socket_path, {}), 0);

    rig::Dialogue run("svc03", options);
    ASSERT_TRUE(run.Answer("Enter DX : ", "0<enter>"));
    ASSERT_TRUE(run.WaitFor("AL : B0   "));
    ASSERT_EQ(Portbiosd(options.socket_path, {"stop"}), 0);
    ASSERT_TRUE(run.Type("x"));
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 1);
    const std::string output = run.Output();
    EXPECT_NE(
        output.find("AL : B0   \r\nsvc03: cannot reach the port BIOS at " + options.socket_path +
                    ": the port BIOS went away between calls, and cannot start " + rig::kNoDaemon),
        std::string::npos)
        << rig::Printable(output);
}

}  // namespace
}  // namespace daemon_restart_test
