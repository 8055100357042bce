// Clients that connect and never send, or stop half-way through a request,
// as many as the daemon takes: they must not shut the programs out. The
// daemon makes room by closing the quietest client with nothing in progress,
// never one waiting in a call or whose request has come in; a program whose
// connection it closed between two calls connects again for the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "portbios/daemon/server.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/dialogue.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/process.h"
#include "tests/support/wire_io.h"

namespace fault_clients_test {
namespace {

namespace wire = portbios::wire;
using portbios::UniqueFd;

constexpr int kFull = static_cast<int>(portbios::kMaxClients);

// `count` connections that never send a whole request: every third sends
// the first half of one and stops.
std::vector<UniqueFd> SilentClients(const std::string& socket, int count) {
    const std::vector<std::uint8_t> request = wire::Frame(
        wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(wire::CallRequest{}));
    const std::span<const std::uint8_t> half(request.data(), request.size() / 2);
    std::vector<UniqueFd> clients;
    for (int i = 0; i < count; ++i) {
        clients.emplace_back(rig::ConnectUnix(socket));
        if (i % 3 == 2 && clients.back().valid()) rig::SendAll(clients.back().get(), half);
    }
    return clients;
}

// The frame of a call every adapter answers at once: the status of port 0.
std::vector<std::uint8_t> StatusOfPort0() {
    wire::CallRequest status;
    status.regs.ax = 0x0300;
    return wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(status));
}

// The daemon's last word on a connection it closed to make room, or that
// it found no room for.
bool ToldItWasEvicted(const UniqueFd& client, int timeout_ms = rig::kWaitBoundMs) {
    std::optional<rig::ReceivedFrame> notice = rig::ReceiveFrame(client.get(), timeout_ms);
    return notice && notice->header.status == wire::Status::Evicted;
}

// One connection too many: either the first of the crowd went, if it had
// been quiet long enough to be given up, or the last was told there is no
// room.
bool OneOfThemWasTold(const std::vector<UniqueFd>& crowd) {
    // Each look waits up to 50 ms on each of the two for the notice.
    return rig::Eventually(
        [&] { return ToldItWasEvicted(crowd.front(), 50) || ToldItWasEvicted(crowd.back(), 50); },
        std::chrono::milliseconds(rig::kWaitBoundMs), std::chrono::milliseconds(0));
}

TEST(FaultClients, ADaemonFullOfSilentClientsStillServesAProgram) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const int idle_sockets = rig::OpenSockets(daemon.Pid());
    std::vector<UniqueFd> silent = SilentClients(daemon.SocketPath(), kFull);
    ASSERT_TRUE(rig::WaitForSockets(daemon.Pid(), idle_sockets + kFull))
        << rig::OpenSockets(daemon.Pid()) << " sockets, " << idle_sockets << " idle\n"
        << daemon.Log();

    rig::PipedResult run;
    ASSERT_TRUE(rig::RunPiped("svc08", "0\n", daemon.ProgramOptions(), run));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\nReturn - "), std::string::npos) << run.out;
    EXPECT_TRUE(ToldItWasEvicted(silent.front())) << "the first to come is the quietest";
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// svc03 makes its first status call and waits for a key; meanwhile the
// daemon fills up and closes its connection. The key's call must still be
// answered, with nothing said on stderr.
TEST(FaultClients, AProgramWhoseConnectionWasClosedBetweenCallsConnectsAgain) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const int idle_sockets = rig::OpenSockets(daemon.Pid());
    rig::RunOptions options = daemon.ProgramOptions();
    options.separate_stderr = true;
    rig::Dialogue run("svc03", options);
    ASSERT_TRUE(run.Answer("Enter DX : ", "0<enter>"));
    ASSERT_TRUE(run.WaitFor("AH : "));

    std::vector<UniqueFd> silent = SilentClients(daemon.SocketPath(), kFull);
    // The program's connection gone, the silent ones all in.
    ASSERT_TRUE(rig::WaitForSockets(daemon.Pid(), idle_sockets + kFull))
        << rig::OpenSockets(daemon.Pid()) << " sockets, " << idle_sockets << " idle\n"
        << daemon.Log();
    ASSERT_TRUE(run.Type("x"));
    ASSERT_TRUE(run.WaitFor("AH : "));
    ASSERT_TRUE(run.Type("<esc>"));
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Stderr(), "");
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// A receive waiting for its time-out is in progress: the newcomers close
// silent clients, never it, and it gets its answer.
TEST(FaultClients, ACallWaitingForItsTimeOutIsNeverTheOneClosed) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const int idle_sockets = rig::OpenSockets(daemon.Pid());
    UniqueFd waiting(rig::ConnectUnix(daemon.SocketPath()));
    wire::CallRequest set_time_out;
    set_time_out.regs.ax = 0x21FF;  // 2.55 s, the longest
    wire::CallRequest receive;
    receive.regs.ax = 0x0200;
    for (const wire::CallRequest* request : {&set_time_out, &receive}) {
        ASSERT_TRUE(rig::SendAll(waiting.get(), wire::Frame(wire::Kind::Call, wire::Status::Ok,
                                                            wire::EncodeCallRequest(*request))));
        if (request == &receive) break;
        std::optional<rig::ReceivedFrame> answer =
            rig::ReceiveFrame(waiting.get(), rig::kWaitBoundMs);
        ASSERT_TRUE(answer && answer->header.status == wire::Status::Ok);
    }

    std::vector<UniqueFd> silent = SilentClients(daemon.SocketPath(), kFull);
    ASSERT_TRUE(rig::WaitForSockets(daemon.Pid(), idle_sockets + kFull))
        << rig::OpenSockets(daemon.Pid()) << " sockets, " << idle_sockets << " idle\n"
        << daemon.Log();
    std::optional<rig::ReceivedFrame> answer = rig::ReceiveFrame(waiting.get(), rig::kWaitBoundMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, wire::Status::Ok);
    std::optional<wire::CallReply> reply = wire::DecodeCallReply(answer->payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->regs.ax & 0x80FF, 0x8000) << "a time-out with no character";
    EXPECT_TRUE(OneOfThemWasTold(silent));
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Holds the daemon stopped (SIGSTOP) while the test lines up what it should
// find when it goes on, so that it finds all of it in one round; lets it go
// on (SIGCONT) at the latest when it goes out of scope.
class Frozen {
public:
    explicit Frozen(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~Frozen() { Thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

    // Waits, bounded, until the process shows as stopped.
    bool Stopped() const {
        return rig::Eventually([&] {
            std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t close_paren = line.rfind(')');
            return close_paren != std::string::npos && close_paren + 2 < line.size() &&
                   line[close_paren + 2] == 'T';
        });
    }
    void Thaw() {
        if (pid_ > 0) kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A request that has come in is in progress too: a program whose request
// is read in the same round as a crowd of newcomers, and which has been
// heard from no more recently than they, is served, never closed.
TEST(FaultClients, AClientWhoseRequestHasComeInIsNeverTheOneClosed) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const std::vector<std::uint8_t> request = StatusOfPort0();
    UniqueFd asking(rig::ConnectUnix(daemon.SocketPath()));
    ASSERT_TRUE(rig::SendAll(asking.get(), request));
    std::optional<rig::ReceivedFrame> first = rig::ReceiveFrame(asking.get(), rig::kWaitBoundMs);
    ASSERT_TRUE(first && first->header.status == wire::Status::Ok) << "admitted and served";

    // While the daemon stands still: the request, then as many newcomers as
    // it takes, which fill it up, the last one making room.
    std::vector<UniqueFd> newcomers;
    {
        Frozen frozen(daemon.Pid());
        ASSERT_TRUE(frozen.Stopped());
        ASSERT_TRUE(rig::SendAll(asking.get(), request));
        for (int i = 0; i < kFull; ++i) {
            newcomers.emplace_back(rig::ConnectUnix(daemon.SocketPath()));
            ASSERT_TRUE(newcomers.back().valid());
        }
    }
    std::optional<rig::ReceivedFrame> answer = rig::ReceiveFrame(asking.get(), rig::kWaitBoundMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, wire::Status::Ok) << "not closed to make room";
    // All came in the same round, none quiet long enough to be given up:
    // the last is told there is no room.
    EXPECT_TRUE(ToldItWasEvicted(newcomers.back())) << "the last newcomer";
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Waits, bounded, until the daemon's log holds `text`.
bool LogSays(const rig::Daemon& daemon, const std::string& text) {
    return rig::Eventually([&] { return daemon.Log().find(text) != std::string::npos; },
                           std::chrono::milliseconds(3 * rig::kWaitBoundMs));
}

// Clients that ask and ask and never read their answers hold their places
// only until their answers have waited a few seconds; then a program is
// served again.
TEST(FaultClients, ClientsThatNeverReadTheirAnswersLoseTheirPlaces) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const std::vector<std::uint8_t> one = StatusOfPort0();
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 4000; ++i) many.insert(many.end(), one.begin(), one.end());
    std::vector<UniqueFd> hogs;
    for (int i = 0; i < kFull; ++i) {
        hogs.emplace_back(rig::ConnectUnix(daemon.SocketPath()));
        ASSERT_TRUE(hogs.back().valid());
        // As much as the socket takes now; the rest is never sent.
        [[maybe_unused]] const ssize_t sent =
            send(hogs.back().get(), many.data(), many.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ASSERT_TRUE(LogSays(daemon, "it has not taken its answer for 5 s")) << daemon.Log();

    rig::PipedResult run;
    ASSERT_TRUE(rig::RunPiped("svc08", "0\n", daemon.ProgramOptions(), run));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\nReturn - "), std::string::npos) << run.out;
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Every place taken by a program in the middle of its calls: a newcomer is
// told at once that there is no room, and says so, instead of closing one
// of them (which would reconnect and close another, and so on) or waiting
// with no word.
TEST(FaultClients, AProgramThatFindsNoPlaceSaysSoAndTheBusyKeepTheirs) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const std::vector<std::uint8_t> request = StatusOfPort0();
    std::vector<UniqueFd> busy;
    for (int i = 0; i < kFull; ++i) {
        busy.emplace_back(rig::ConnectUnix(daemon.SocketPath()));
        ASSERT_TRUE(busy.back().valid());
    }
    // Round after round of calls on every connection while the newcomer
    // tries its luck; every one answered, none closed.
    std::atomic<bool> done{false};
    std::atomic<bool> all_answered{true};
    std::thread callers([&] {
        while (!done) {
            for (const UniqueFd& client : busy) {
                if (!rig::SendAll(client.get(), request)) all_answered = false;
            }
            for (const UniqueFd& client : busy) {
                std::optional<rig::ReceivedFrame> answer =
                    rig::ReceiveFrame(client.get(), rig::kWaitBoundMs);
                if (!answer || answer->header.status != wire::Status::Ok) all_answered = false;
            }
        }
    });
    rig::PipedResult run;
    const bool ran = rig::RunPiped("svc08", "0\n", daemon.ProgramOptions(), run);
    done = true;
    callers.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.err.find("has no room for another program"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("\nReturn - "), std::string::npos) << run.out;
    EXPECT_TRUE(all_answered) << "a busy client was closed or not answered";
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace fault_clients_test
