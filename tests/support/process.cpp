#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/eventually.h"

namespace rig {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(5);

// execve wants a null-terminated array. The pointers lead into the strings given, so that vector
// must stay alive and unchanged while they are used.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const SpawnRequest& launch, char* const argv[], char* const envp[],
                            int report_fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setsid();
    int terminal = launch.controlling_tty_fd;
    if (terminal >= 0) ioctl(terminal, TIOCSCTTY, 0);
    int null_fd = open("/dev/null", O_RDWR);
    int sources[3] = {launch.stdin_fd, launch.stdout_fd, launch.stderr_fd};
    for (int target = 0; target < 3; ++target) {
        int source = sources[target];
        if (source < 0) source = terminal >= 0 ? terminal : null_fd;
        dup2(source, target);
    }
    if (launch.kept_fd >= 0) fcntl(launch.kept_fd, F_SETFD, 0);
    if (launch.descriptor_limit > 0) {
        const rlimit limit{.rlim_cur = launch.descriptor_limit,
                           .rlim_max = launch.descriptor_limit};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(launch.path.c_str(), argv, envp);
    int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::optional<pid_t> Spawn(const SpawnRequest& launch, std::string& error) {
    // For /bin/cat, rfind gives 4 and argv[0] is cat. With no slash, npos + 1 wraps to 0 and the
    // whole path is kept.
    std::vector<std::string> argv_strings{launch.path.substr(launch.path.rfind('/') + 1)};
    argv_strings.insert(argv_strings.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env_strings = launch.env;
    std::vector<char*> argv = Pointers(argv_strings);
    std::vector<char*> envp = Pointers(env_strings);

    // The child reports a failed exec through this pipe; it closes unread
    // when the exec succeeds.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return std::nullopt;
    }
    if (pid == 0) ExecChild(launch, argv.data(), envp.data(), report[1]);
    // With this copy open, the read below would never end after a successful exec.
    close(report[1]);
    int child_errno = 0;
    ssize_t got;
    do {
        got = read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got > 0) {
        waitpid(pid, nullptr, 0);
        error = "cannot run " + launch.path + ": " + std::strerror(child_errno);
        return std::nullopt;
    }
    return pid;
}

std::optional<int> WaitForChild(pid_t pid, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // A descriptor that turns readable when the child ends, so that the wait
    // ends with it (a benchmark times these waits); without one, short naps.
    struct PidFd {
        int fd = -1;
        ~PidFd() {
            if (fd >= 0) close(fd);
        }
    } ended;
#ifdef SYS_pidfd_open
    ended.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        // The child is checked before the clock, so a timeout of 0 still collects one that has
        // ended.
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        if (ended.fd >= 0) {
            pollfd entry{ended.fd, POLLIN, 0};
            // At least 1 ms, since a last fraction of a millisecond rounds down to 0 and the loop
            // would spin.
            poll(&entry, 1, std::max(MillisecondsLeft(deadline), 1));
        } else {
            std::this_thread::sleep_for(kPollStep);
        }
    }
}

int StopChild(pid_t pid, int grace_ms) {
    kill(pid, SIGTERM);
    if (std::optional<int> status = WaitForChild(pid, grace_ms)) return *status;
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool ProcessGone(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    // The third field of /proc/PID/stat is the state; Z is a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The name in parentheses may itself hold spaces and parentheses, so the search runs from the
    // end: in "42 (a) b) Z 1" the state is two past the last one.
    std::size_t close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() &&
           line[close_paren + 2] == 'Z';
}

bool StopForeignProcess(pid_t pid, int grace_ms) {
    if (pid <= 0) return false;
    kill(pid, SIGTERM);
    const auto gone = [pid] { return ProcessGone(pid); };
    if (Eventually(gone, std::chrono::milliseconds(grace_ms))) return true;
    kill(pid, SIGKILL);
    Eventually(gone, std::chrono::milliseconds(grace_ms));
    return false;
}

int OpenSockets(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
        // Links read like socket:[123]. Descriptors are counted, so a duplicated socket counts
        // twice; a folder that cannot be opened gives 0.
        if (target.rfind("socket:", 0) == 0) ++count;
    }
    return count;
}

bool WaitForSockets(pid_t pid, int count) {
    return Eventually([pid, count] { return OpenSockets(pid) == count; });
}

}  // namespace rig
