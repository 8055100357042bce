/*
 * Runs portbiosd as a child process, collects what it writes on standard error and ends it again.
 * The constructor gives the child a pipe as standard error and starts a thread on the read end;
 * the thread wakes it when the ready line has come or the pipe has closed. Log and flags are
 * shared between the thread and the callers under one mutex. The child is stopped before the
 * thread is joined, since the thread reads until the pipe closes. A socket pair can also go to the
 * child, to hold it at its end.
 */
#include "tests/support/daemon_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "tests/support/process.h"
#include "tests/support/text.h"

namespace rig {

EndHold::EndHold() {
    int ends[2] = {-1, -1};
    // On failure both ends stay -1, and Reached() then returns false without waiting.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    test_end_ = ends[0];
    daemon_end_ = ends[1];
}

EndHold::~EndHold() {
    Release();
    if (daemon_end_ >= 0) close(daemon_end_);
}

std::string EndHold::Variable() const {
    return "PORTBIOSD_HOLD_END_FD=" + std::to_string(daemon_end_);
}

bool EndHold::Reached(int timeout_ms) {
    if (test_end_ < 0) return false;
    pollfd entry{test_end_, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    char reached = 0;
    // Only a byte counts. This object keeps daemon_end_ open too, so a daemon that dies silently
    // shows as a time-out, not as end of file.
    return ready == 1 && read(test_end_, &reached, 1) == 1;
}

void EndHold::Release() {
    // Closing this end is what the daemon notices. The -1 below lets the destructor call this
    // again after a test has.
    if (test_end_ >= 0) close(test_end_);
    test_end_ = -1;
}

DaemonProcess::DaemonProcess(const std::vector<std::string>& extra_args,
                             unsigned long descriptor_limit, const EndHold* hold)
    : socket_path_(dir_.File("portbiosd.sock")) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        start_error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    SpawnRequest launch;
    launch.path = DaemonPath();
    launch.args = {"--foreground", "--socket", socket_path_};
    launch.args.insert(launch.args.end(), extra_args.begin(), extra_args.end());
    launch.env = ProgramEnvironment(RunOptions{});
    launch.stderr_fd = fds[1];
    launch.descriptor_limit = descriptor_limit;
    if (hold != nullptr) {
        launch.env.push_back(hold->Variable());
        launch.kept_fd = hold->DaemonEnd();
    }
    std::optional<pid_t> pid = Spawn(launch, start_error_);
    // The child must hold the only write end left, or ReadLog() would never see the pipe close
    // when the daemon ends.
    close(fds[1]);
    log_fd_ = fds[0];
    if (!pid) return;
    pid_ = *pid;
    log_reader_ = std::thread([this] { ReadLog(); });

    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kWaitBoundMs),
                      [&] { return ready_ || log_closed_; });
    if (!ready_) {
        start_error_ =
            log_closed_ ? "portbiosd ended before it was ready"
                        : "portbiosd was not ready within " + std::to_string(kWaitBoundMs) + " ms";
        // Reads log_ directly: Log() would lock mutex_, which this thread already holds.
        start_error_ += "; it wrote: \"" + Printable(log_) + "\"";
    }
}

DaemonProcess::~DaemonProcess() {
    Stop();
    if (log_reader_.joinable()) log_reader_.join();
    if (log_fd_ >= 0) close(log_fd_);
}

void DaemonProcess::ReadLog() {
    const std::string ready_line = "portbiosd: ready on " + socket_path_ + "\n";
    while (true) {
        char chunk[4096];
        ssize_t n = read(log_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            log_closed_ = true;
            changed_.notify_all();
            return;
        }
        log_.append(chunk, static_cast<std::size_t>(n));
        // Searches the whole log and not just the chunk, so a ready line split over two reads is
        // found.
        if (!ready_ && log_.find(ready_line) != std::string::npos) ready_ = true;
        changed_.notify_all();
    }
}

bool DaemonProcess::ready() const {
    std::lock_guard lock(mutex_);
    return ready_;
}

std::string DaemonProcess::StartError() const {
    std::lock_guard lock(mutex_);
    return ready_ ? std::string() : start_error_;
}

std::string DaemonProcess::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

RunOptions DaemonProcess::ProgramOptions() const {
    RunOptions options;
    options.socket_path = socket_path_;
    return options;
}

std::string DaemonProcess::Stop() {
    // The guard matters: kill(-1) would signal every process the user may signal, and a reaped pid
    // may belong to another process. A repeated call therefore returns empty.
    if (pid_ < 0 || reaped_) return {};
    kill(pid_, SIGTERM);
    std::optional<int> status = WaitForChild(pid_, kTermGraceMs);
    reaped_ = true;
    if (!status) {
        StopChild(pid_, 0);
        return "portbiosd did not end on SIGTERM within " + std::to_string(kTermGraceMs) + " ms";
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return "portbiosd ended with wait status " + std::to_string(*status) + "; it wrote: \"" +
               Printable(Log()) + "\"";
    }
    return {};
}

std::optional<pid_t> DaemonPidAt(const std::string& socket_path) {
    std::ifstream lock_file(socket_path + ".lock");
    long pid = 0;
    // A lock file that is absent or holds no number fails the extraction. Zero and negative values
    // are refused because kill() takes them as process groups.
    if (!(lock_file >> pid) || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

}  // namespace rig
