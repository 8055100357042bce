#include "platform/dos/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace dos::link {
namespace {

// What the child does needs little stack: a handful of system calls.
constexpr std::size_t kChildStackBytes = 64 * 1024;

struct ChildPlan {
    const SpawnRequest* request = nullptr;
    sigset_t caught{};
    // Written by the child when it cannot go on; read by the parent once the
    // clone has returned (the child has then run the daemon or ended).
    int error = 0;
};

// Moves `from` onto `to`, close-on-exec cleared on `to` either way.
bool MoveOnto(int from, int to) {
    if (from == to) return fcntl(to, F_SETFD, 0) == 0;
    return dup2(from, to) == to;
}

bool NullOnto(int fd, int flags) {
    const int null = open("/dev/null", flags | O_CLOEXEC);
    if (null < 0) return false;
    const bool moved = null == fd ? fcntl(fd, F_SETFD, 0) == 0 : dup2(null, fd) == fd;
    if (null != fd) close(null);
    return moved;
}

// Runs in the child, on its own stack, while the parent waits.
int RunChild(void* argument) {
    ChildPlan& plan = *static_cast<ChildPlan*>(argument);
    const SpawnRequest& request = *plan.request;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&plan.caught, signal_number) == 1) {
            sigaction(signal_number, &default_action, nullptr);
        }
    }
    const bool arranged =
        setsid() >= 0 && MoveOnto(request.stderr_fd, STDERR_FILENO) &&
        MoveOnto(request.notice_fd, request.notice_target) && NullOnto(STDIN_FILENO, O_RDONLY) &&
        NullOnto(STDOUT_FILENO, O_WRONLY) &&
        close_range(static_cast<unsigned>(request.notice_target) + 1, ~0U, 0) == 0;
    if (arranged) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(request.path, request.argv, request.envp);
    }
    plan.error = errno != 0 ? errno : EINVAL;
    _exit(127);
}

std::string ReadOwnStatus() {
    std::string text;
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t count = read(fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(count));
    }
    close(fd);
    return text;
}

}  // namespace

sigset_t CaughtSignals(std::string_view status_text) {
    sigset_t every;
    sigfillset(&every);
    constexpr std::string_view kLine = "\nSigCgt:";
    const std::size_t at = status_text.find(kLine);
    if (at == std::string_view::npos) return every;
    std::string_view rest = status_text.substr(at + kLine.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::uint64_t bits = 0;
    std::size_t digits = 0;
    for (; digits < rest.size() && rest[digits] != '\n'; ++digits) {
        const char c = rest[digits];
        int value = 0;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            return every;
        }
        if (digits == 16) return every;  // more signals than this system has
        bits = (bits << 4) | static_cast<std::uint64_t>(value);
    }
    if (digits == 0) return every;
    sigset_t caught;
    sigemptyset(&caught);
    for (int signal_number = 1; signal_number < NSIG && signal_number <= 64; ++signal_number) {
        if ((bits >> (signal_number - 1)) & 1U) sigaddset(&caught, signal_number);
    }
    return caught;
}

std::optional<std::string> SpawnInOwnSession(const SpawnRequest& request, pid_t& pid) {
    ChildPlan plan;
    plan.request = &request;
    plan.caught = CaughtSignals(ReadOwnStatus());
    // Until the child runs the daemon, no handler may run in it.
    sigset_t every;
    sigset_t before;
    sigfillset(&every);
    pthread_sigmask(SIG_BLOCK, &every, &before);
    // The child's stack, used only while this thread waits for it; what it
    // holds before is of no matter.
    alignas(16) unsigned char stack[kChildStackBytes];
    const pid_t child =
        clone(RunChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (child < 0) return std::string("cannot start a process: ") + std::strerror(clone_error);
    if (plan.error != 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::string(std::strerror(plan.error));
    }
    pid = child;
    return std::nullopt;
}

}  // namespace dos::link
