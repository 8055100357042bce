#include "platform/dos/link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dos/spawn.h"
#include "portbios/base/paths.h"
#include "portbios/wire/client.h"
#include "portbios/wire/daemon_start.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/socket_path.h"

extern char** environ;

namespace dos::link {
namespace {

namespace wire = portbios::wire;
using portbios::UniqueFd;
using Clock = std::chrono::steady_clock;

// A daemon the program starts says it listens within milliseconds; one that
// has not within this long (a machine under heavy load aside) will not.
constexpr auto kStartBound = std::chrono::seconds(5);
// Between two tries to connect to a daemon that is starting: short against
// its start, so that the program waits little past it.
constexpr auto kConnectRetryPause = std::chrono::milliseconds(20);
// A daemon with every place taken may close a client long quiet for a
// newcomer, so a program between calls may find its connection closed and
// connect again (a newcomer waits for a place in the daemon's backlog). An
// older daemon told a newcomer at once that it had no room: the program
// tries this often, pausing longer each time, before it says so.
constexpr int kConnectAttempts = 8;
constexpr auto kNoRoomPause = std::chrono::milliseconds(50);
// A call unanswered this long, beyond any wait it may ask for, is said to
// be so once: the port BIOS may have been stopped (Ctrl-Z on a daemon in
// the foreground). The program goes on waiting; Ctrl-C ends it.
constexpr int kSilenceNoticeSeconds = 10;
constexpr int kExitUnreachable = 1;

void (*g_before_message)() = nullptr;

void BeforeMessage() {
    if (g_before_message != nullptr) g_before_message();
}

[[noreturn]] void Unreachable(const std::string& path, const std::string& reason) {
    BeforeMessage();
    if (path.empty()) {
        std::fprintf(stderr, "%s: cannot reach the port BIOS: %s\n", program_invocation_short_name,
                     reason.c_str());
    } else {
        std::fprintf(stderr, "%s: cannot reach the port BIOS at %s: %s\n",
                     program_invocation_short_name, path.c_str(), reason.c_str());
    }
    std::exit(kExitUnreachable);
}

// Standard input, output and error stay taken (by /dev/null where one is
// closed), so that the connection never becomes one of them: a program
// whose output was closed would write its screen into the connection.
void KeepStandardStreamsTaken() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) close(opened);  // a lower one was free after all
    }
}

// A connection to the daemon, its reads bounded by the silence after which
// the program says it is still waiting. A daemon with every place taken
// leaves the connect waiting in its backlog: after that silence, the
// program says so once, and waits on.
wire::DaemonConnection Connect(const std::string& path) {
    bool told = false;
    for (;;) {
        wire::DaemonConnection connection =
            wire::ConnectToDaemon(path, std::chrono::seconds(kSilenceNoticeSeconds));
        if (connection.reach != wire::Reach::Waiting) return connection;
        if (!told) {
            BeforeMessage();
            std::fprintf(stderr,
                         "%s: the port BIOS at %s has had no place for this program for %d s; "
                         "still waiting\n",
                         program_invocation_short_name, path.c_str(), kSilenceNoticeSeconds);
            told = true;
        }
    }
}

// The daemon to start: $PORTBIOS_DAEMON, an absolute path or a name looked
// up in PATH (never a path relative to wherever the program happens to be
// run), else portbiosd beside the program. Empty, with the reason in
// `error`, when $PORTBIOS_DAEMON names none of those.
std::string DaemonExecutable(std::string& error) {
    if (const char* chosen = std::getenv("PORTBIOS_DAEMON"); chosen != nullptr && *chosen) {
        const std::string name = chosen;
        if (name.front() == '/') return name;
        if (name.find('/') != std::string::npos) {
            error = "PORTBIOS_DAEMON must be an absolute path or a name in PATH, not " + name;
            return {};
        }
        const char* search = std::getenv("PATH");
        std::string_view folders = search != nullptr ? search : "";
        while (!folders.empty()) {
            const std::size_t colon = folders.find(':');
            const std::string_view folder = folders.substr(0, colon);
            folders =
                colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
            if (folder.empty() || folder.front() != '/') continue;  // only absolute folders
            const std::string candidate = std::string(folder) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        error = "PORTBIOS_DAEMON names " + name + ", which is in no folder of PATH";
        return {};
    }
    const std::optional<std::string> self = portbios::OwnExecutable();
    if (!self) return "portbiosd";
    return self->substr(0, self->rfind('/') + 1) + "portbiosd";
}

// Spawns the daemon in a session of its own, as it would have detached into:
// its standard input and output on /dev/null, its standard error on a pipe
// that says why a start failed, descriptor wire::kReadyFd on a pipe for its
// one notice (daemon_start.h), and nothing else of the program's. It serves
// in that process, so the program waits for no process to end: only for the
// notice, which comes once the socket listens (Ready; `started` is then the
// daemon), or once another daemon is found serving it (AlreadyServed, and
// this one ends at once and is waited for). No notice: the start failed, and
// the daemon's last line says why. The daemon is told who started it (for
// its log); it takes the user's configuration itself. Gives why
// it could not be started, or nothing.
std::optional<std::string> StartDaemon(const std::string& socket_path, Clock::time_point deadline,
                                       pid_t& started) {
    std::string executable_error;
    std::string executable = DaemonExecutable(executable_error);
    if (executable.empty()) return executable_error;
    int pipe_fds[2] = {-1, -1};
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::string("cannot create a pipe: ") + std::strerror(errno);
    UniqueFd messages(pipe_fds[0]);
    UniqueFd daemon_stderr(pipe_fds[1]);
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::string("cannot create a pipe: ") + std::strerror(errno);
    UniqueFd notices(pipe_fds[0]);
    UniqueFd daemon_notices(pipe_fds[1]);

    std::vector<std::string> words =
        wire::StartWords(executable, {.socket_path = socket_path,
                                      .started_by = std::string(program_invocation_short_name) +
                                                    " (pid " + std::to_string(getpid()) + ")",
                                      .config = {}});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Its own session: no terminal, and none of the terminal's signals. The
    // daemon outlives the program: it holds none of its files.
    pid_t pid = 0;
    if (std::optional<std::string> failure = SpawnInOwnSession({.path = executable.c_str(),
                                                                .argv = argv.data(),
                                                                .envp = environ,
                                                                .stderr_fd = daemon_stderr.get(),
                                                                .notice_fd = daemon_notices.get(),
                                                                .notice_target = wire::kReadyFd},
                                                               pid)) {
        return "cannot start " + executable + ": " + *failure;
    }
    daemon_stderr.Reset();
    daemon_notices.Reset();

    // Until the notice, or the end of both pipes.
    std::string said;
    std::optional<wire::StartNotice> notice;
    while (notices.valid() || messages.valid()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entries[2] = {{notices.valid() ? notices.get() : -1, POLLIN, 0},
                             {messages.valid() ? messages.get() : -1, POLLIN, 0}};
        int ready = poll(entries, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return executable + " did not get ready in time";
        }
        if (entries[0].revents != 0) {
            notice = wire::ReceiveStartNotice(notices.get());
            if (notice == wire::StartNotice::Ready) {
                started = pid;
                return std::nullopt;
            }
            notices.Reset();
        }
        if (entries[1].revents != 0) {
            char chunk[512];
            ssize_t count = read(messages.get(), chunk, sizeof chunk);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                messages.Reset();
            } else {
                said.append(chunk, static_cast<std::size_t>(count));
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (notice == wire::StartNotice::AlreadyServed && exited_ok) return std::nullopt;
    std::string why = wire::LastLine(said);
    if (why.empty()) {
        why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "ended by a signal";
    }
    return executable + " failed: " + why;
}

// The daemon ended while a call was on its way or waiting, after reading
// the request or not.
bool WentAway(const wire::IoResult& result) {
    return result.status == wire::IoStatus::Closed;
}
constexpr const char* kWentAway = "the port BIOS went away in the middle of a call";
constexpr const char* kRestarted = "the port BIOS was restarted; ports are back at their defaults";

class Connection {
public:
    static Connection& Get() {
        static Connection connection;
        return connection;
    }

    // The request to send next, as a whole frame: its storage is kept from
    // call to call, as the answer's is.
    std::vector<std::uint8_t>& Outgoing() { return frame_; }

    // Sends Outgoing(), a frame of `kind`, and gives its answer, valid until
    // the next exchange.
    const wire::ReceivedFrame& Exchange(wire::Kind kind) {
        const std::vector<std::uint8_t>& frame = frame_;
        wire::ReceivedFrame& answer = answer_;
        for (int attempt = 1;; ++attempt) {
            if (!fd_.valid()) Open();
            wire::IoResult sent = wire::SendAll(fd_.get(), frame);
            if (!sent.ok() && !WentAway(sent)) {
                Unreachable(path_, "the connection broke: " + sent.Describe());
            }
            // A stream found closed on sending may still hold the daemon's
            // word why.
            wire::IoResult received = Receive(answer);
            if (received.ok() && answer.header.status == wire::Status::Evicted) {
                fd_.Reset();
                if (attempt < kConnectAttempts) {
                    std::this_thread::sleep_for(kNoRoomPause * attempt);
                    continue;
                }
                Unreachable(path_, "the port BIOS has no room for another program");
            }
            if (!sent.ok() && attempt == 1 && !restarted_) {
                // The connection was found closed before the request left:
                // the port BIOS went away between two calls, and this call
                // was not made. A new port BIOS is started for it, and the
                // program says so.
                fd_.Reset();
                gone_between_calls_ = true;
                continue;
            }
            if (!sent.ok()) Unreachable(path_, "the port BIOS went away between calls");
            if (WentAway(received)) Unreachable(path_, kWentAway);
            if (!received.ok()) Unreachable(path_, received.Describe());
            break;
        }
        switch (answer.header.status) {
            case wire::Status::Ok:
                break;
            case wire::Status::Refused:
                Unreachable(path_, "the port BIOS refused this user");
            case wire::Status::BadRequest:
                Unreachable(path_, "the port BIOS could not read the request");
            case wire::Status::Evicted:
                break;  // taken care of above
            case wire::Status::More:
                Malformed();  // an answer to a call always fits one frame
        }
        if (answer.header.kind != kind) Unreachable(path_, "the port BIOS answered out of turn");
        return answer;
    }

    [[noreturn]] void Malformed() { Unreachable(path_, "the port BIOS gave a malformed answer"); }

private:
    // The answer, however long it takes; after kSilenceNoticeSeconds without
    // one, the program says so once, on a line of its own.
    wire::IoResult Receive(wire::ReceivedFrame& answer) {
        bool told = false;
        for (;;) {
            wire::IoResult received = receiver_.Receive(fd_.get(), answer);
            if (!wire::ReadTimedOut(received)) return received;
            if (!told) {
                BeforeMessage();
                std::fprintf(stderr,
                             "%s: the port BIOS at %s has not answered for %d s (is it "
                             "stopped?); still waiting\n",
                             program_invocation_short_name, path_.c_str(), kSilenceNoticeSeconds);
                told = true;
            }
        }
    }

    void Open() {
        ReapDaemon();
        KeepStandardStreamsTaken();
        receiver_.Clear();
        fd_ = OpenSocket();
    }

    // The daemon this program started is its child, though it never waits
    // for it: once it has ended (a connection is opened again only when the
    // last one was lost), it is reaped here rather than left a zombie until
    // the program ends.
    void ReapDaemon() {
        if (daemon_ > 0 && waitpid(daemon_, nullptr, WNOHANG) != 0) daemon_ = 0;
    }

    // A connection to a daemon this program may trust (trusted_peer.h), the
    // daemon started first when none serves the socket.
    UniqueFd OpenSocket() {
        portbios::SocketPath resolved = portbios::ResolveSocketPath();
        if (!resolved.ok()) Unreachable({}, resolved.error);
        path_ = resolved.path;
        wire::DaemonConnection connection = Connect(path_);
        if (connection.connected()) {
            if (gone_between_calls_) TellRestarted();
            return std::move(connection.fd);
        }
        if (connection.reach != wire::Reach::NoDaemon) Unreachable(path_, connection.Problem());
        // A socket that nobody listens on was left by a port BIOS that ended
        // without removing it: the one to be started holds none of its
        // settings.
        const bool had_one = gone_between_calls_ || connection.error_number == ECONNREFUSED;

        Clock::time_point deadline = Clock::now() + kStartBound;
        if (std::optional<std::string> failure = StartDaemon(path_, deadline, daemon_)) {
            Unreachable(path_, gone_between_calls_
                                   ? "the port BIOS went away between calls, and " + *failure
                                   : *failure);
        }
        if (had_one) TellRestarted();
        // Another program may have started the daemon at the same time, and
        // this one's daemon left it the socket: wait for it to listen.
        for (;;) {
            connection = Connect(path_);
            if (connection.connected()) return std::move(connection.fd);
            if (connection.reach != wire::Reach::NoDaemon || Clock::now() >= deadline) {
                Unreachable(path_, connection.Problem());
            }
            std::this_thread::sleep_for(kConnectRetryPause);
        }
    }

    void TellRestarted() {
        gone_between_calls_ = false;
        if (restarted_) return;
        restarted_ = true;
        BeforeMessage();
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, kRestarted);
    }

    std::string path_;
    UniqueFd fd_;
    wire::FrameReceiver receiver_;
    std::vector<std::uint8_t> frame_;
    wire::ReceivedFrame answer_;
    bool gone_between_calls_ = false;  // the connection closed before a call
    bool restarted_ = false;           // said so once
    pid_t daemon_ = 0;                 // the daemon this program started, not reaped
};

// The link to the daemon over its socket.
class SocketLink final : public Link {
public:
    wire::CallReply Call(const wire::CallRequest& request) override {
        Connection& connection = Connection::Get();
        // Only what a function reads goes over: CX bytes at ES:BX (a block
        // to write); every window keeps its place and size.
        wire::EncodeReachedCallRequestFrame(request, connection.Outgoing());
        const wire::ReceivedFrame& answer = connection.Exchange(wire::Kind::Call);
        std::optional<wire::CallReply> reply = wire::DecodeCallReply(answer.payload);
        if (!reply) connection.Malformed();
        return std::move(*reply);
    }

    std::vector<std::uint8_t> Peek(std::uint32_t linear, std::uint16_t length) override {
        Connection& connection = Connection::Get();
        connection.Outgoing() = wire::Frame(wire::Kind::Peek, wire::Status::Ok,
                                            wire::EncodePeekRequest({linear, length}));
        const wire::ReceivedFrame& answer = connection.Exchange(wire::Kind::Peek);
        std::optional<wire::PeekReply> reply = wire::DecodePeekReply(answer.payload);
        if (!reply || reply->bytes.size() != length) connection.Malformed();
        return std::move(reply->bytes);
    }
};

Link* g_replacement = nullptr;

Link& Current() {
    if (g_replacement != nullptr) return *g_replacement;
    static SocketLink socket_link;
    return socket_link;
}

}  // namespace

void SetBeforeMessage(void (*before_message)()) {
    g_before_message = before_message;
}

Link* Replace(Link* link) {
    Link* replaced = g_replacement;
    g_replacement = link;
    return replaced;
}

wire::CallReply Call(const wire::CallRequest& request) {
    return Current().Call(request);
}

std::vector<std::uint8_t> Peek(std::uint32_t linear, std::uint16_t length) {
    return Current().Peek(linear, length);
}

}  // namespace dos::link
