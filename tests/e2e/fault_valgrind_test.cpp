// One end-to-end run under valgrind's memcheck: the daemon, and a block
// written and read back by two programs through it. Any memory error, or a
// leak of memory that nothing points to any more, fails the run. Left out of
// sanitizer builds, whose binaries valgrind cannot run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/piped_run.h"
#include "tests/support/process.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/temp_dir.h"

namespace fault_valgrind_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kValgrind = "/usr/bin/valgrind";
// Valgrind exits with this when memcheck found an error and otherwise passes on the program's own
// status, so a check for zero covers both.
constexpr int kMemcheckError = 99;
// Valgrind runs the programs many times slower.
constexpr int kValgrindBoundMs = 6 * rig::kWaitBoundMs;

// Valgrind takes what follows the program's name as that program's arguments, so its own options
// must come first and `args` last.
std::vector<std::string> Memcheck(const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> line = {
        "--quiet", "--error-exitcode=" + std::to_string(kMemcheckError), "--leak-check=full",
        "--errors-for-leak-kinds=definite", program};
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

TEST(FaultValgrind, TheDaemonAndTwoProgramsRunCleanUnderMemcheck) {
    if (rig::SanitizerBuild()) GTEST_SKIP() << "valgrind cannot run sanitized binaries";
    if (access(kValgrind, X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
    rig::TempDir dir;
    const std::string socket = dir.File("s");

    int log[2] = {-1, -1};
    // Close-on-exec keeps both ends from staying open in spawned programs under their own numbers.
    ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
    std::string error;
    std::optional<pid_t> daemon =
        rig::Spawn({kValgrind,
                    Memcheck(rig::DaemonPath(), {"--foreground", "--socket", socket}),
                    {},
                    -1,
                    -1,
                    log[1],
                    -1},
                   error);
    // The test's own copy of the write end must go, or the reads at the end would never see the
    // end of the pipe.
    close(log[1]);
    ASSERT_TRUE(daemon) << error;
    std::string said;
    // One deadline for the whole wait: output that trickles in does not extend it.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kValgrindBoundMs);
    // The words may arrive split over two reads, so all the text so far is searched each time.
    while (said.find("ready on") == std::string::npos) {
        pollfd entry{log[0], POLLIN, 0};
        if (poll(&entry, 1, rig::MillisecondsLeft(deadline)) != 1) break;
        char chunk[512];
        ssize_t count = read(log[0], chunk, sizeof chunk);
        if (count <= 0) break;
        said.append(chunk, static_cast<std::size_t>(count));
    }
    ASSERT_NE(said.find("ready on"), std::string::npos) << said;

    rig::RunOptions options;
    options.socket_path = socket;
    struct Run {
        const char* program;
        const char* input;
        const char* shows;
    };
    // The order matters: the first run queues 0x5F (95) bytes on port 0, and the second asks port
    // 1 for up to 0x100 and gets those 95.
    const Run runs[] = {
        {"svc0e", "0\nan5f\nr", "Return - AX : 005F"},
        {"svc0f", "1\n100\na", "Return - AX : 005F"},
    };
    for (const Run& run : runs) {
        options.args = Memcheck(rig::ProgramPath(run.program), {});
        rig::PipedResult result;
        ASSERT_TRUE(rig::RunPiped(kValgrind, run.input, options, result, kValgrindBoundMs))
            << run.program;
        EXPECT_EQ(result.exit_code, 0) << run.program << ": " << result.err;
        EXPECT_NE(result.out.find(run.shows), std::string::npos)
            << run.program << ": " << result.out;
    }

    // SIGTERM rather than SIGKILL: memcheck looks for leaks when the program exits, which a killed
    // one never does.
    kill(*daemon, SIGTERM);
    std::optional<int> status = rig::WaitForChild(*daemon, kValgrindBoundMs);
    // A daemon still running here would hold the pipe open and block the reads below.
    if (!status) rig::StopChild(*daemon);
    char chunk[4096];
    ssize_t count = 0;
    while ((count = read(log[0], chunk, sizeof chunk)) > 0)
        said.append(chunk, static_cast<std::size_t>(count));
    close(log[0]);
    ASSERT_TRUE(status);
    // The exit status means something only after a normal exit, so that is tested first.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << said;
}

}  // namespace
}  // namespace fault_valgrind_test
