#include "portbios/daemon/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include "portbios/base/unique_fd.h"
#include "portbios/wire/client.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/socket_path.h"

namespace portbios::daemon {
namespace {

Asked Failure(std::string error) {
    return {.outcome = AskOutcome::Failed, .reply = {}, .error = std::move(error)};
}

// A connection to the daemon's socket, its reads bounded; none, with the
// outcome in `asked`, when no daemon listens or it is not to be trusted.
UniqueFd Connect(const std::string& socket_path, Asked& asked) {
    wire::DaemonConnection connection = wire::ConnectToDaemon(
        socket_path, std::chrono::duration_cast<std::chrono::milliseconds>(kCommandBound));
    switch (connection.reach) {
        case wire::Reach::Connected:
            return std::move(connection.fd);
        case wire::Reach::NoDaemon:
            asked = {.outcome = AskOutcome::NoDaemon, .reply = {}, .error = {}};
            return {};
        case wire::Reach::Waiting:
            asked = Failure(
                "the daemon on " + socket_path + " has taken no connection for " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(kCommandBound).count()) +
                " s: every place it has is taken");
            return {};
        case wire::Reach::Unreachable:
        case wire::Reach::Untrusted:
            break;
    }
    asked = Failure(socket_path + ": " + connection.Problem());
    return {};
}

Asked Exchange(int fd, const std::vector<std::string>& words) {
    const std::vector<std::uint8_t> frame = wire::Frame(
        wire::Kind::Command, wire::Status::Ok, wire::EncodeCommandRequest({.words = words}));
    if (wire::IoResult sent = wire::SendAll(fd, frame); !sent.ok()) {
        return Failure("cannot send the command: " + sent.Describe());
    }
    wire::ReceivedFrame answer;
    if (wire::IoResult received = wire::ReceiveMessage(fd, answer); !received.ok()) {
        if (wire::ReadTimedOut(received)) {
            return Failure(
                "the daemon did not answer within " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(kCommandBound).count()) +
                " s");
        }
        return Failure("no answer: " + received.Describe());
    }
    // A daemon that had no room for one more client says so (Evicted), as
    // one older than the commands does not: it answers only calls.
    if (answer.header.status == wire::Status::Evicted) {
        return Failure("the daemon has no room for another client; try again");
    }
    if (answer.header.kind != wire::Kind::Command || answer.header.status != wire::Status::Ok) {
        return Failure("the daemon does not take commands (is it an older portbiosd?)");
    }
    std::optional<wire::CommandReply> reply = wire::DecodeCommandReply(answer.payload);
    if (!reply) return Failure("the daemon gave a malformed answer");
    return {.outcome = AskOutcome::Answered, .reply = std::move(*reply), .error = {}};
}

// Empty, but needed: SIGALRM's default action would end the process, and an ignored signal would
// not interrupt flock.
void OnAlarm(int) {}

// Waits, bounded, until nobody holds the lock on `fd`.
bool WaitUnlocked(int fd) {
    struct sigaction action {};
    action.sa_handler = OnAlarm;  // no SA_RESTART: flock is interrupted
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kCommandBound);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(seconds.count());
    setitimer(ITIMER_REAL, &timer, nullptr);
    // A shared lock is granted once nobody holds an exclusive one, and stays with `fd` until it is
    // closed. The alarm's EINTR, like any other error, counts as still locked.
    const bool unlocked = flock(fd, LOCK_SH) == 0;
    timer = {};
    // The timer is stopped before the old handler is put back, or a late alarm would reach that
    // one.
    setitimer(ITIMER_REAL, &timer, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    return unlocked;
}

// A descriptor that turns readable once the process `pid` has ended (as a
// zombie too); none when there is no such process.
UniqueFd ProcessHandle(long pid) {
    return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

// The pid the lock file names (instance_lock.h); none when it names none.
std::optional<long> LockedPid(int lock_fd) {
    char text[32] = {};
    const ssize_t got = pread(lock_fd, text, sizeof text - 1, 0);
    if (got <= 0) return std::nullopt;
    const std::optional<Identity> named =
        ParseIdentity(std::string(text, static_cast<std::size_t>(got)));
    if (!named || named->pid <= 0) return std::nullopt;
    return named->pid;
}

// Waits, bounded, until the process `process` stands for has ended: its
// lock let go, it may still be on its way out (flushing, checking its
// memory).
bool WaitGone(int process) {
    pollfd entry{process, POLLIN, 0};
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kCommandBound);
    int ready = 0;
    do {
        ready = poll(&entry, 1, static_cast<int>(bound.count()));
    } while (ready < 0 && errno == EINTR);
    return ready == 1;
}

}  // namespace

Asked Ask(const std::string& socket_path, const std::vector<std::string>& words) {
    Asked asked;
    UniqueFd fd = Connect(socket_path, asked);
    if (!fd.valid()) return asked;
    return Exchange(fd.get(), words);
}

Asked StopDaemon(const std::string& socket_path) {
    // The lock file is opened before the daemon is told, so that its end
    // is seen even once the file is gone: the daemon lets the lock go last.
    // The process it names is held before then too, so that its end is
    // seen however soon after the answer it comes.
    UniqueFd lock(open(LockPathFor(socket_path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const long named = lock.valid() ? LockedPid(lock.get()).value_or(0) : 0;  // 0: none
    UniqueFd process = named > 0 ? ProcessHandle(named) : UniqueFd();
    Asked asked = Ask(socket_path, {"stop"});
    if (asked.outcome != AskOutcome::Answered) return asked;
    if (!asked.reply.ok) return Failure(asked.reply.text);
    const std::optional<Identity> stopping = ParseIdentity(asked.reply.text);
    // The daemon that answered is another than the file named (it took the
    // socket since): its own process, if it is still there.
    bool gone_already = false;
    if (stopping && (named != stopping->pid || !process.valid())) {
        process = ProcessHandle(stopping->pid);
        gone_already = !process.valid() && errno == ESRCH;
    }
    const bool unlocked = !lock.valid() || WaitUnlocked(lock.get());
    // Without a pid in the answer, its lock let go is its end.
    const bool gone = process.valid() ? WaitGone(process.get()) : gone_already || !stopping;
    if (!unlocked || !gone) {
        return Failure(
            "the daemon did not end within " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(kCommandBound).count()) +
            " s");
    }
    return asked;
}

std::optional<Identity> ParseIdentity(const std::string& text) {
    const std::size_t end = text.find('\n');
    // More digits than any pid has (Linux's largest has 7), and few enough
    // that the number fits a long.
    constexpr std::size_t kMaxPidDigits = 18;
    if (end == std::string::npos || end == 0 || end > kMaxPidDigits) return std::nullopt;
    Identity identity;
    for (char digit : text.substr(0, end)) {
        if (digit < '0' || digit > '9') return std::nullopt;
        identity.pid = identity.pid * 10 + (digit - '0');
    }
    // Everything after the first newline, further lines included; empty in the reply to stop.
    identity.fingerprint = text.substr(end + 1);
    return identity;
}

}  // namespace portbios::daemon
