/*
 * Runs a program to its end, feeding its input and collecting both outputs from one thread.
 * RunPiped makes three pipes, spawns the child on their far ends, polls them together until both
 * outputs reach end of file, and then collects the exit status. One deadline covers the polling
 * and the wait. A closed end is marked -1, which poll skips and the Pipe destructor leaves alone.
 */
#include "tests/support/piped_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <tuple>

#include "tests/support/text.h"

namespace rig {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps SIGPIPE from this thread while it writes to a program that may have
// stopped reading; a write then fails with EPIPE instead.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
    }
    // A SIGPIPE raised while blocked stays pending, so it is taken off here before the old mask
    // returns; otherwise unblocking would deliver it and by default end the test process. The zero
    // timeout stops the loop as soon as none is pending.
    ~SigpipeBlocked() {
        timespec zero{};
        while (sigtimedwait(&pipe_only_, nullptr, &zero) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t pipe_only_{};
    sigset_t previous_{};
};

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
    }
    bool Open() {
        int fds[2];
        // Close-on-exec keeps the child from inheriting the test's ends; holding the write end of
        // its own input, it would never see end of file.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void CloseRead() {
        close(read);
        read = -1;
    }
    void CloseWrite() {
        close(write);
        write = -1;
    }
};

}  // namespace

testing::AssertionResult RunPiped(const std::string& program, const std::string& input,
                                  const RunOptions& options, PipedResult& result, int timeout_ms) {
    result = PipedResult{};
    Pipe in, out, err;
    if (!in.Open() || !out.Open() || !err.Open()) {
        return testing::AssertionFailure() << "pipe: " << std::strerror(errno);
    }
    SpawnRequest launch;
    launch.path = ProgramPath(program);
    launch.args = options.args;
    launch.env = ProgramEnvironment(options);
    launch.stdin_fd = in.read;
    launch.stdout_fd = out.write;
    launch.stderr_fd = err.write;
    std::string error;
    std::optional<pid_t> pid = Spawn(launch, error);
    // The child has its own copies. While the test kept a write end open, the matching read could
    // never report end of file.
    in.CloseRead();
    out.CloseWrite();
    err.CloseWrite();
    if (!pid) return testing::AssertionFailure() << error;

    SigpipeBlocked sigpipe_blocked;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t written = 0;
    // A blocking write of a large input could stall while the child itself waits for its full
    // output pipe to be drained.
    fcntl(in.write, F_SETFL, O_NONBLOCK);
    if (input.empty()) in.CloseWrite();
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[3] = {{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        int ready = poll(fds, 3, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (fds[0].revents != 0) {
            ssize_t n = write(in.write, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // EPIPE means that the program stopped reading; the rest counts as written, so the
            // input is closed and the outputs are still collected.
            if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
            if (written == input.size()) in.CloseWrite();  // end of input
        }
        for (auto [index, pipe, sink] :
             {std::tuple{1, &out, &result.out}, std::tuple{2, &err, &result.err}}) {
            if (fds[index].revents == 0) continue;
            char chunk[4096];
            ssize_t n = read(pipe->read, chunk, sizeof chunk);
            if (n > 0) {
                sink->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                pipe->CloseRead();
            }
        }
    }
    // With no time left this still checks once, so a child that has already ended is not reported
    // as late.
    std::optional<int> status = WaitForChild(*pid, MillisecondsLeft(deadline));
    if (!status) {
        StopChild(*pid, 0);
        return testing::AssertionFailure()
               << program << " did not end within " << timeout_ms << " ms; it wrote \""
               << Printable(result.out) << "\" and on standard error \"" << Printable(result.err)
               << "\"";
    }
    if (WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
    return testing::AssertionSuccess();
}

PipedResult RunPortbiosd(const std::string& socket, const std::vector<std::string>& args) {
    RunOptions options;
    options.args = args;
    options.socket_path = socket;
    PipedResult result;
    EXPECT_TRUE(RunPiped(DaemonPath(), "", options, result));
    return result;
}

}  // namespace rig
