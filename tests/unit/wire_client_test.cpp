// The client's half of the daemon's socket: the trust rule both ends
// apply, the connection every client opens with its outcomes and its read
// bound, and the start of a daemon as both sides spell it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "portbios/base/unique_fd.h"
#include "portbios/daemon/options.h"
#include "portbios/wire/client.h"
#include "portbios/wire/daemon_start.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire_io.h"

namespace wire_client_test {
namespace {

namespace wire = portbios::wire;
using portbios::UniqueFd;

// The own uid is passed in as 1000 rather than taken from the process, so the table gives the same
// answers whoever runs the tests, root included. Uid 1000 and uid 0 pass, 1001 does not.
TEST(TrustedPeer, OnlyItsOwnUserOrRoot) {
    constexpr uid_t kOwn = 1000;
    struct Case {
        const char* name;
        wire::PeerCredentials peer;
        bool trusted;
    };
    const Case cases[] = {
        {"its own user", {.known = true, .pid = 7, .uid = kOwn, .error_number = 0}, true},
        {"root", {.known = true, .pid = 7, .uid = 0, .error_number = 0}, true},
        {"another user", {.known = true, .pid = 7, .uid = kOwn + 1, .error_number = 0}, false},
        // An unknown peer is refused whatever its uid field holds.
        {"a peer not known",
         {.known = false, .pid = 0, .uid = kOwn, .error_number = EINVAL},
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(wire::TrustedPeer(c.peer, kOwn), c.trusted) << c.name;
}

// Both ends of the pair are made by this process, so the peer the kernel reports for one end must
// carry this process's own uid and pid.
TEST(TrustedPeer, TheKernelNamesThePeerOfAConnectedSocket) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd one(ends[0]);
    UniqueFd other(ends[1]);
    const wire::PeerCredentials peer = wire::CredentialsOf(one.get());
    ASSERT_TRUE(peer.known);
    EXPECT_EQ(peer.uid, getuid());
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_TRUE(wire::TrustedPeer(peer));

    // With -1 there is no socket to ask about. The failed lookup must leave the peer unknown and
    // keep the errno, and an unknown peer must then be refused by the same rule.
    const wire::PeerCredentials none = wire::CredentialsOf(-1);
    EXPECT_FALSE(none.known);
    EXPECT_EQ(none.error_number, EBADF);
    EXPECT_FALSE(wire::TrustedPeer(none));
}

TEST(ConnectToDaemon, SaysWhetherADaemonMayBeStartedThere) {
    rig::TempDir dir;
    // Closing a Unix listener does not remove its path. The socket file stays behind, so a connect
    // there is refused (ECONNREFUSED), while a path that never existed gives ENOENT. Both must
    // come out as NoDaemon.
    const std::string stale = dir.File("stale");
    { UniqueFd left(rig::ListenUnix(stale)); }  // a daemon that ended without removing it
    struct Case {
        const char* name;
        std::string path;
        wire::Reach reach;
        int error_number;
    };
    // The long path has 201 characters, more than a Unix socket address can hold, so a daemon
    // could not listen there either: that row alone is Unreachable, not NoDaemon.
    const Case cases[] = {
        {"no socket", dir.File("none"), wire::Reach::NoDaemon, ENOENT},
        {"a socket nobody listens on", stale, wire::Reach::NoDaemon, ECONNREFUSED},
        {"a path too long for an address", "/" + std::string(200, 'x'), wire::Reach::Unreachable,
         ENAMETOOLONG},
        {"a folder that is none", dir.File("none") + "/s", wire::Reach::NoDaemon, ENOENT},
        // A daemon started there says what it is (and refuses to replace it).
        {"not a socket", dir.Path(), wire::Reach::NoDaemon, ECONNREFUSED},
    };
    for (const Case& c : cases) {
        const wire::DaemonConnection connection =
            wire::ConnectToDaemon(c.path, std::chrono::milliseconds(0));
        EXPECT_EQ(connection.reach, c.reach) << c.name;
        EXPECT_EQ(connection.error_number, c.error_number)
            << c.name << ": " << connection.Problem();
        // A failed attempt must hand back no descriptor, whatever the reason for the failure.
        EXPECT_FALSE(connection.fd.valid()) << c.name;
    }
}

TEST(ConnectToDaemon, ReachesItsOwnUsersDaemonWithItsReadsBounded) {
    rig::TempDir dir;
    const std::string path = dir.File("s");
    // Nothing here calls accept: a Unix stream connect completes as soon as the connection is
    // queued on the listener. The listener must stay open to the end of the test, since closing it
    // would end the queued connection and the read below would see that instead of its bound.
    UniqueFd listener(rig::ListenUnix(path));
    ASSERT_TRUE(listener.valid());
    wire::DaemonConnection connection = wire::ConnectToDaemon(path, std::chrono::milliseconds(50));
    ASSERT_TRUE(connection.connected()) << connection.Problem();
    EXPECT_EQ(connection.peer.uid, getuid());
    timeval bound{};
    socklen_t size = sizeof bound;
    ASSERT_EQ(getsockopt(connection.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, &size), 0);
    // The kernel keeps it in its own ticks, rounded up.
    const long bound_ms = bound.tv_sec * 1000 + bound.tv_usec / 1000;
    // With a 4 ms tick, for example, 50 ms is kept as 13 ticks and reads back as 52. The range
    // allows for such rounding but not for a bound that is missing, which would read as 0.
    ASSERT_GE(bound_ms, 50);
    ASSERT_LT(bound_ms, 100);
    // The daemon says nothing: the read gives up at its bound.
    wire::ReceivedFrame frame;
    const wire::IoResult read = wire::ReceiveFrame(connection.fd.get(), frame);
    EXPECT_TRUE(wire::ReadTimedOut(read)) << read.Describe();
    // A closed connection is not a timeout: a caller can tell a daemon that is silent from one
    // that has gone.
    EXPECT_FALSE(wire::ReadTimedOut({.status = wire::IoStatus::Closed, .error_number = 0}));
}

// A daemon with every place taken takes no connection: one that finds its
// backlog full waits for the bound and is Waiting; once the daemon takes
// one, the next gets in, and its sends wait as long as they must.
TEST(ConnectToDaemon, AConnectThatFindsTheBacklogFullIsWaiting) {
    rig::TempDir dir;
    const std::string path = dir.File("s");
    UniqueFd listener(rig::ListenUnix(path));
    ASSERT_TRUE(listener.valid());
    std::vector<wire::DaemonConnection> queued;
    wire::DaemonConnection last;
    // No connection is accepted during the loop, so each one that succeeds takes up a place in the
    // backlog. The 64 only caps the tries; the loop is meant to end earlier, at the break, with
    // the failed attempt still in `last`.
    for (int i = 0; i < 64; ++i) {
        last = wire::ConnectToDaemon(path, std::chrono::milliseconds(50));
        if (!last.connected()) break;
        queued.push_back(std::move(last));
    }
    ASSERT_EQ(last.reach, wire::Reach::Waiting) << last.Problem();
    EXPECT_FALSE(last.fd.valid());
    EXPECT_NE(last.Problem().find("every place it has is taken"), std::string::npos);

    // Accepting one connection frees one place in the backlog, which the next connect takes.
    UniqueFd taken(accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(taken.valid());
    wire::DaemonConnection next = wire::ConnectToDaemon(path, std::chrono::milliseconds(50));
    ASSERT_TRUE(next.connected()) << next.Problem();
    // Set to one second beforehand, so the zeros checked below can only come from the kernel. Zero
    // means no send timeout. On Linux the send timeout also limits a Unix connect, so a bound set
    // for connecting would cut later sends short if it stayed on the socket.
    timeval send_bound{.tv_sec = 1, .tv_usec = 0};
    socklen_t size = sizeof send_bound;
    ASSERT_EQ(getsockopt(next.fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_bound, &size), 0);
    EXPECT_EQ(send_bound.tv_sec, 0);
    EXPECT_EQ(send_bound.tv_usec, 0);
}

// The words a program's link starts a daemon with are the words the
// daemon takes.
TEST(DaemonStart, TheDaemonTakesTheWordsAProgramStartsItWith) {
    // An empty config must add no setting at all, not one with an empty value: the parsed list has
    // 0 entries in the first round and 1 in the second.
    for (const std::string config : {"", "/home/u/.config/portbios/portbiosd.conf"}) {
        std::vector<std::string> words = wire::StartWords(
            "/usr/bin/portbiosd",
            {.socket_path = "/run/s.sock", .started_by = "svc08 (pid 4711)", .config = config});
        // The pointers lead into the strings of `words`, which must not change or go away while
        // argv is in use. The closing null is not counted in the argument count, as in main.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::optional<portbios::daemon::Options> options =
            portbios::daemon::ParseOptions(static_cast<int>(words.size()), argv.data());
        ASSERT_TRUE(options) << config;
        EXPECT_EQ(options->socket_path, "/run/s.sock");
        // No descriptor number is passed to StartWords, yet both sides must agree on this one.
        EXPECT_EQ(options->ready_fd, wire::kReadyFd);
        EXPECT_EQ(options->started_by, "svc08 (pid 4711)");
        EXPECT_FALSE(options->foreground);
        ASSERT_EQ(options->config.size(), config.empty() ? 0u : 1u);
        if (!config.empty()) {
            EXPECT_EQ(options->config[0].value, config);
        }
    }
}

// A command names its socket in either form of the option.
TEST(DaemonStart, ACommandsSocketIsTakenInEitherForm) {
    const std::vector<std::vector<std::string>> rows = {
        {"portbiosd", "status", "--socket=/run/s.sock"},
        {"portbiosd", "status", "--socket", "/run/s.sock"},
        {"portbiosd", "stop", "--socket=/run/s.sock"},
        {"portbiosd", "reset", "0", "--socket=/run/s.sock"},
    };
    // Each row is copied because argv needs writable characters and the table is const.
    for (std::vector<std::string> words : rows) {
        SCOPED_TRACE(words[1] + " " + words[2]);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::optional<portbios::daemon::Options> options =
            portbios::daemon::ParseOptions(static_cast<int>(words.size()), argv.data());
        ASSERT_TRUE(options);
        EXPECT_EQ(options->command, words[1]);
        EXPECT_EQ(options->socket_path, "/run/s.sock");
    }
}

TEST(DaemonStart, ANoticeCrossesThePipeAndNothingElseCountsAsOne) {
    struct Case {
        const char* name;
        std::optional<wire::StartNotice> sent;
        std::optional<char> stray;  // a byte that is no notice
        std::optional<wire::StartNotice> heard;
    };
    const Case cases[] = {
        {"ready", wire::StartNotice::Ready, std::nullopt, wire::StartNotice::Ready},
        {"already served", wire::StartNotice::AlreadyServed, std::nullopt,
         wire::StartNotice::AlreadyServed},
        {"closed without a word", std::nullopt, std::nullopt, std::nullopt},
        {"a stray byte", std::nullopt, 'x', std::nullopt},
    };
    // One thread plays both ends in turn: the few bytes written fit in the pipe's buffer, so the
    // write does not wait for a reader.
    for (const Case& c : cases) {
        int ends[2] = {-1, -1};
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        UniqueFd from_daemon(ends[0]);
        UniqueFd to_starter(ends[1]);
        if (c.sent) wire::SendStartNotice(to_starter.get(), *c.sent);
        if (c.stray) {
            ASSERT_EQ(write(to_starter.get(), &*c.stray, 1), 1);
        }
        // The write end must be closed before the read. In the row that sends nothing, this
        // process would otherwise hold the pipe open itself and the read could wait forever;
        // closed, it sees end of file and hears no notice.
        to_starter.Reset();
        EXPECT_EQ(wire::ReceiveStartNotice(from_daemon.get()), c.heard) << c.name;
    }
    // The text ends in an empty line, which is passed over: the answer is the last line that says
    // something, without its newline.
    EXPECT_EQ(wire::LastLine("portbiosd: one\nportbiosd: why\n\n"), "portbiosd: why");
}

}  // namespace
}  // namespace wire_client_test
