// The daemon's standard error as the terminal or pipe of whoever started
// it: a reader that stops (a pipe nobody reads, a terminal paused with
// Ctrl-S) costs lines, never an answer, and hears how many once it reads
// again; text from outside reaches it as printable text only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "portbios/base/unique_fd.h"
#include "tests/support/inert_text.h"
#include "tests/support/piped_run.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"
#include "tests/support/wire_io.h"

namespace daemon_stderr_test {
namespace {

using portbios::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr const char* kCaughtUp = " lines that standard error did not take in time\n";

// Reads `fd` (non-blocking) into `text` until it holds `wanted`, within the
// bound; false when it does not.
bool ReadUntil(int fd, std::string& text, const std::string& wanted) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
    while (text.find(wanted) == std::string::npos) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        if (poll(&entry, 1, rig::MillisecondsLeft(deadline)) != 1) return false;
        char chunk[4096];
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count <= 0) return false;
        text.append(chunk, static_cast<std::size_t>(count));
    }
    return true;
}

// One client that sends what is no frame: the daemon logs a line, closes
// the connection, and this sees it closed; false when it does not within a
// bound (the daemon is stuck).
bool OneLineLogged(const std::string& socket) {
    UniqueFd client(rig::ConnectUnix(socket));
    if (!client.valid()) return false;
    const std::vector<std::uint8_t> garbage(16, 0xFF);
    if (!rig::SendAll(client.get(), garbage)) return false;
    for (;;) {
        pollfd entry{.fd = client.get(), .events = POLLIN, .revents = 0};
        if (poll(&entry, 1, 2000) != 1) return false;
        char chunk[64];
        const ssize_t count = read(client.get(), chunk, sizeof chunk);
        if (count <= 0) return true;
    }
}

struct Reader {
    const char* name;
    bool terminal;  // a terminal paused as Ctrl-S pauses it; else a pipe nobody reads
};

TEST(DaemonStderr, AReaderThatStopsCostsLinesNeverAnswers) {
    const Reader readers[] = {{"a pipe nobody reads", false},
                              {"a terminal paused with Ctrl-S", true}};
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        rig::TempDir dir;
        const std::string socket = dir.File("portbiosd.sock");
        rig::PtyPair pty;
        int fds[2] = {-1, -1};
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        UniqueFd from_daemon(fds[0]);
        UniqueFd to_reader(fds[1]);  // blocking, as a shell's pipe is
        ASSERT_EQ(fcntl(from_daemon.get(), F_SETFL, O_NONBLOCK), 0);
        // As little room as a pipe can have: it is full after a few dozen lines.
        ASSERT_GT(fcntl(to_reader.get(), F_SETPIPE_SZ, 4096), 0);
        if (reader.terminal) {
            ASSERT_TRUE(pty.ok()) << pty.error();
        }
        const int their_stderr = reader.terminal ? pty.slave() : to_reader.get();
        const int ours = reader.terminal ? pty.master() : from_daemon.get();

        rig::SpawnRequest launch;
        launch.path = rig::DaemonPath();
        launch.args = {"--foreground", "--socket", socket};
        rig::RunOptions options;
        options.socket_path = socket;
        launch.env = rig::ProgramEnvironment(options);
        launch.stderr_fd = their_stderr;
        std::string error;
        const std::optional<pid_t> pid = rig::Spawn(launch, error);
        ASSERT_TRUE(pid) << error;
        std::string text;
        ASSERT_TRUE(ReadUntil(ours, text, "ready on " + socket + "\n")) << rig::Printable(text);
        // The daemon writes without waiting on a descriptor of its own: the
        // programs that share the terminal or the pipe still wait on theirs.
        EXPECT_EQ(fcntl(their_stderr, F_GETFL) & O_NONBLOCK, 0);

        // The reader stops; the daemon has far more to say than a pipe and
        // its own buffer hold.
        if (reader.terminal) {
            ASSERT_EQ(tcflow(pty.slave(), TCOOFF), 0);
        }
        int logged = 0;
        while (logged < 1500 && OneLineLogged(socket)) ++logged;
        EXPECT_EQ(logged, 1500) << "the daemon stopped closing clients";
        const rig::PipedResult status = rig::RunPortbiosd(socket, {"status"});
        EXPECT_EQ(status.exit_code, 0) << status.err;

        // The reader is back: the lines that waited, then how many were lost.
        if (reader.terminal) {
            ASSERT_EQ(tcflow(pty.slave(), TCOON), 0);
        }
        EXPECT_TRUE(ReadUntil(ours, text, kCaughtUp)) << rig::Printable(text.substr(0, 400));
        EXPECT_NE(text.find("portbiosd: dropped "), std::string::npos);

        const int wait_status = rig::StopChild(*pid);
        EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
    }
}

// A bind or serve target that cannot be used is named on the terminal of
// whoever started the daemon: its control bytes as \xNN, never as controls
// (here a window title's escape).
TEST(DaemonStderr, ATargetThatCannotBeUsedIsNamedAsPrintableText) {
    rig::TempDir dir;
    const std::string hostile = dir.File("\x1b]0;owned\x07");
    const std::string shown = dir.File("\\x1b]0;owned\\x07");
    const std::vector<std::string> starts[] = {{"--bind", "0=" + hostile},
                                               {"--serve", "0=pty:" + hostile + "/link"}};
    for (const std::vector<std::string>& start : starts) {
        SCOPED_TRACE(start.front());
        const rig::PipedResult result = rig::RunPortbiosd(dir.File("portbiosd.sock"), start);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(rig::InertOnTerminal(result.err)) << rig::Printable(result.err);
        EXPECT_NE(result.err.find(shown), std::string::npos) << rig::Printable(result.err);
    }
}

}  // namespace
}  // namespace daemon_stderr_test
