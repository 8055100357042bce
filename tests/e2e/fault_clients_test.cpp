// A daemon with every place for programs taken, by clients that connect
// and never send, stop half-way through a request, call without end or
// never read: the programs must not be shut out, nor turned away. The
// daemon stops taking newcomers at its bound (they wait in its backlog)
// and takes them as places free; it closes only a client that holds a place
// with nothing in progress for long, never one waiting in a call or whose
// request has come in. The bound comes from the daemon's descriptors: these
// daemons are started with few, so that a few dozen clients fill them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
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
#include "tests/support/sanitizer_build.h"
#include "tests/support/wire_io.h"

namespace fault_clients_test {
namespace {

namespace wire = portbios::wire;
using portbios::UniqueFd;

// Descriptors enough for some ten programs' places besides the reserve.
constexpr unsigned long kFewDescriptors = 100;
constexpr int kReserved = static_cast<int>(portbios::kReservedPlaces);

// A daemon with few descriptors, which says its bound on standard error.
struct SmallDaemon {
    rig::Daemon daemon{{"--log", "-"}, kFewDescriptors};

    // Its places for programs, as its log says them, waited for (bounded);
    // 0 when it has not said them.
    int Places() const {
        const std::string mark = "serving up to ";
        std::string log;
        rig::Eventually([&] {
            log = daemon.Log();
            return log.find(mark) != std::string::npos;
        });
        const std::size_t at = log.find(mark);
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + mark.size());
    }
    // Places, reserved places and `beyond` more: some wait in the backlog.
    int Crowd(int beyond) const { return Places() + kReserved + beyond; }
};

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

// Every place and every reserved one taken by clients that never send: a
// program waits in the backlog until the quietest of them is closed for it.
TEST(FaultClients, ADaemonFullOfSilentClientsStillServesAProgram) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const int idle_sockets = rig::OpenSockets(small.daemon.Pid());
    std::vector<UniqueFd> silent = SilentClients(small.daemon.SocketPath(), small.Crowd(0));
    ASSERT_TRUE(rig::WaitForSockets(small.daemon.Pid(), idle_sockets + small.Crowd(0)))
        << rig::OpenSockets(small.daemon.Pid()) << " sockets, " << idle_sockets << " idle\n"
        << small.daemon.Log();

    rig::PipedResult run;
    ASSERT_TRUE(rig::RunPiped("svc08", "0\n", small.daemon.ProgramOptions(), run));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\nReturn - "), std::string::npos) << run.out;
    EXPECT_TRUE(ToldItWasEvicted(silent.front())) << "the first to come is the quietest";
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// svc03 makes its first status call and waits for a key; meanwhile silent
// clients fill the daemon, one more waiting. A silent one is closed for it,
// never the program at its prompt, whose key's call is answered with
// nothing said on stderr.
TEST(FaultClients, AProgramAtItsPromptKeepsItsPlaceAmongSilentClients) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const int idle_sockets = rig::OpenSockets(small.daemon.Pid());
    rig::RunOptions options = small.daemon.ProgramOptions();
    options.separate_stderr = true;
    rig::Dialogue run("svc03", options);
    ASSERT_TRUE(run.Answer("Enter DX : ", "0<enter>"));
    ASSERT_TRUE(run.WaitFor("AH : "));

    // The program's place and every other taken, one silent client beyond.
    std::vector<UniqueFd> silent = SilentClients(small.daemon.SocketPath(), small.Crowd(0));
    ASSERT_TRUE(rig::WaitForSockets(small.daemon.Pid(), idle_sockets + small.Crowd(0)))
        << rig::OpenSockets(small.daemon.Pid()) << " sockets, " << idle_sockets << " idle\n"
        << small.daemon.Log();
    EXPECT_TRUE(ToldItWasEvicted(silent.front())) << "the silent one goes, not the program";
    ASSERT_TRUE(run.Type("x"));
    ASSERT_TRUE(run.WaitFor("AH : "));
    ASSERT_TRUE(run.Type("<esc>"));
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Stderr(), "");
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// A receive waiting for its time-out is in progress: the newcomers close
// silent clients, never it, and it gets its answer.
TEST(FaultClients, ACallWaitingForItsTimeOutIsNeverTheOneClosed) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const int idle_sockets = rig::OpenSockets(small.daemon.Pid());
    UniqueFd waiting(rig::ConnectUnix(small.daemon.SocketPath()));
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

    std::vector<UniqueFd> silent = SilentClients(small.daemon.SocketPath(), small.Crowd(0));
    ASSERT_TRUE(rig::WaitForSockets(small.daemon.Pid(), idle_sockets + small.Crowd(0)))
        << rig::OpenSockets(small.daemon.Pid()) << " sockets, " << idle_sockets << " idle\n"
        << small.daemon.Log();
    std::optional<rig::ReceivedFrame> answer = rig::ReceiveFrame(waiting.get(), rig::kWaitBoundMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, wire::Status::Ok);
    std::optional<wire::CallReply> reply = wire::DecodeCallReply(answer->payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->regs.ax & 0x80FF, 0x8000) << "a time-out with no character";
    EXPECT_TRUE(ToldItWasEvicted(silent.front())) << "a silent one made room";
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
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
// is read in the same round as a crowd of newcomers, one more than the
// daemon takes, is served, never closed; a silent newcomer makes room.
TEST(FaultClients, AClientWhoseRequestHasComeInIsNeverTheOneClosed) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const std::vector<std::uint8_t> request = StatusOfPort0();
    UniqueFd asking(rig::ConnectUnix(small.daemon.SocketPath()));
    ASSERT_TRUE(rig::SendAll(asking.get(), request));
    std::optional<rig::ReceivedFrame> first = rig::ReceiveFrame(asking.get(), rig::kWaitBoundMs);
    ASSERT_TRUE(first && first->header.status == wire::Status::Ok) << "admitted and served";

    std::vector<UniqueFd> newcomers;
    {
        Frozen frozen(small.daemon.Pid());
        ASSERT_TRUE(frozen.Stopped());
        ASSERT_TRUE(rig::SendAll(asking.get(), request));
        for (int i = 0; i < small.Crowd(0); ++i) {
            newcomers.emplace_back(rig::ConnectUnix(small.daemon.SocketPath()));
            ASSERT_TRUE(newcomers.back().valid());
        }
    }
    std::optional<rig::ReceivedFrame> answer = rig::ReceiveFrame(asking.get(), rig::kWaitBoundMs);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, wire::Status::Ok) << "not closed to make room";
    EXPECT_TRUE(ToldItWasEvicted(newcomers.front())) << "the first silent newcomer made room";
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// Waits, bounded, until the daemon's log holds `text`.
bool LogSays(const rig::Daemon& daemon, const std::string& text) {
    return rig::Eventually([&] { return daemon.Log().find(text) != std::string::npos; },
                           std::chrono::milliseconds(3 * rig::kWaitBoundMs));
}

// Clients that trickle a request a byte at a time and never finish it are
// no programs (a program sends its request whole): however lately each
// sent a byte, the first of them gives its place to a program that waits,
// as a silent client does.
TEST(FaultClients, ClientsThatTrickleARequestAndNeverFinishItGiveUpTheirPlaces) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const int idle_sockets = rig::OpenSockets(small.daemon.Pid());
    // As long as a frame may be: the trickle never comes to its end.
    const std::vector<std::uint8_t> endless = wire::Frame(
        wire::Kind::Call, wire::Status::Ok, std::vector<std::uint8_t>(wire::kMaxPayloadBytes, 0));
    std::vector<UniqueFd> tricklers;
    for (int i = 0; i < small.Crowd(0); ++i) {
        tricklers.emplace_back(rig::ConnectUnix(small.daemon.SocketPath()));
        ASSERT_TRUE(tricklers.back().valid());
    }
    ASSERT_TRUE(rig::WaitForSockets(small.daemon.Pid(), idle_sockets + small.Crowd(0)))
        << small.daemon.Log();
    // A byte to each every 20 ms, as a slow sender sends, until told to end.
    std::mutex mutex;
    std::condition_variable told;
    bool done = false;
    std::thread trickle([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (std::size_t next = 0; next < endless.size(); ++next) {
            for (const UniqueFd& client : tricklers) {
                [[maybe_unused]] const ssize_t sent =
                    send(client.get(), &endless[next], 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
            if (told.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) return;
        }
    });
    rig::PipedResult run;
    const bool ran = rig::RunPiped("svc08", "0\n", small.daemon.ProgramOptions(), run);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    told.notify_one();
    trickle.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\nReturn - "), std::string::npos) << run.out;
    EXPECT_TRUE(ToldItWasEvicted(tricklers.front())) << "the first to come gives its place";
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// A program let in in a reserved place (a silent client there gave it up)
// waits for a program's place: one goes to it from a client in a place
// that may give it up, once that client may. Here every place is held by
// a client that made a call and then began a request it never finishes;
// the reserved places by silent clients, which came earlier.
TEST(FaultClients, AProgramWaitingInAReservedPlaceIsGivenAPlaceThatMayBeGivenUp) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const int idle_sockets = rig::OpenSockets(small.daemon.Pid());
    std::vector<UniqueFd> placed;
    for (int i = 0; i < small.Places(); ++i) {
        placed.emplace_back(rig::ConnectUnix(small.daemon.SocketPath()));
        ASSERT_TRUE(rig::SendAll(placed.back().get(), StatusOfPort0()));
        ASSERT_TRUE(rig::ReceiveFrame(placed.back().get(), rig::kWaitBoundMs));
    }
    std::vector<UniqueFd> silent;
    for (int i = 0; i < kReserved; ++i) {
        silent.emplace_back(rig::ConnectUnix(small.daemon.SocketPath()));
        ASSERT_TRUE(silent.back().valid());
    }
    ASSERT_TRUE(rig::WaitForSockets(small.daemon.Pid(), idle_sockets + small.Crowd(0)))
        << small.daemon.Log();
    const std::vector<std::uint8_t> request = StatusOfPort0();
    const std::span<const std::uint8_t> half(request.data(), request.size() / 2);
    for (const UniqueFd& client : placed) ASSERT_TRUE(rig::SendAll(client.get(), half));
    rig::PipedResult run;
    ASSERT_TRUE(rig::RunPiped("svc08", "0\n", small.daemon.ProgramOptions(), run));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\nReturn - "), std::string::npos) << run.out;
    EXPECT_TRUE(ToldItWasEvicted(silent.front())) << "the silent one let it in";
    EXPECT_TRUE(ToldItWasEvicted(placed.front())) << "the first in a place gave it its place";
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// The daemon's bound, as its log says it, is said by `status` too: on the
// table's header (its rows stay one a port) and in every port's JSON.
TEST(FaultClients, StatusSaysHowManyProgramsTheDaemonServesAtOnce) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    const std::string places = std::to_string(small.Places());
    ASSERT_NE(places, "0") << small.daemon.Log();
    const rig::PipedResult table = rig::RunPortbiosd(small.daemon.SocketPath(), {"status"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    const std::string header = table.out.substr(0, table.out.find('\n'));
    EXPECT_NE(header.find("(serving up to " + places + " programs at once)"), std::string::npos)
        << table.out;
    const rig::PipedResult json =
        rig::RunPortbiosd(small.daemon.SocketPath(), {"status", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    std::istringstream lines(json.out);
    int saying = 0;
    int ports = 0;
    for (std::string line; std::getline(lines, line); ++ports) {
        if (line.find("\"daemon\":{\"program_places\":" + places + "}") != std::string::npos) {
            ++saying;
        }
    }
    EXPECT_EQ(ports, 16);
    EXPECT_EQ(saying, ports) << json.out;
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// Clients that ask and ask and never read their answers hold their places
// only until their answers have waited a few seconds; then a program,
// waiting for a place meanwhile, is served.
TEST(FaultClients, ClientsThatNeverReadTheirAnswersLoseTheirPlaces) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const std::vector<std::uint8_t> one = StatusOfPort0();
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 4000; ++i) many.insert(many.end(), one.begin(), one.end());
    std::vector<UniqueFd> hogs;
    for (int i = 0; i < small.Places() + 2; ++i) {
        hogs.emplace_back(rig::ConnectUnix(small.daemon.SocketPath()));
        ASSERT_TRUE(hogs.back().valid());
        // As much as the socket takes now; the rest is never sent.
        [[maybe_unused]] const ssize_t sent =
            send(hogs.back().get(), many.data(), many.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    rig::PipedResult run;
    ASSERT_TRUE(rig::RunPiped("svc08", "0\n", small.daemon.ProgramOptions(), run));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\nReturn - "), std::string::npos) << run.out;
    EXPECT_TRUE(LogSays(small.daemon, "it has not taken its answer for 5 s")) << small.daemon.Log();
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// Every place taken by a client in the middle of its calls: a newcomer is
// neither refused nor does it close one of them. It waits for a place, and
// is served once they go.
TEST(FaultClients, ANewcomerWaitsForAPlaceAndTheBusyKeepTheirs) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const int idle_sockets = rig::OpenSockets(small.daemon.Pid());
    const std::vector<std::uint8_t> request = StatusOfPort0();
    std::vector<UniqueFd> busy;
    for (int i = 0; i < small.Places(); ++i) {
        busy.emplace_back(rig::ConnectUnix(small.daemon.SocketPath()));
        ASSERT_TRUE(busy.back().valid());
    }
    ASSERT_TRUE(rig::WaitForSockets(small.daemon.Pid(), idle_sockets + small.Places()));
    // Round after round of calls on every connection until the newcomer
    // waits for a place; every one answered, none closed.
    std::atomic<bool> newcomer_waits{false};
    std::atomic<bool> all_answered{true};
    std::thread callers([&] {
        int rounds_after = 0;
        while (rounds_after < 20) {
            for (const UniqueFd& client : busy) {
                if (!rig::SendAll(client.get(), request)) all_answered = false;
            }
            for (const UniqueFd& client : busy) {
                std::optional<rig::ReceivedFrame> answer =
                    rig::ReceiveFrame(client.get(), rig::kWaitBoundMs);
                if (!answer || answer->header.status != wire::Status::Ok) all_answered = false;
            }
            if (newcomer_waits) ++rounds_after;
        }
        busy.clear();
    });
    std::thread watcher([&] {
        LogSays(small.daemon, "newcomers wait for one");
        newcomer_waits = true;  // the callers end either way
    });
    rig::PipedResult run;
    const bool ran = rig::RunPiped("svc08", "0\n", small.daemon.ProgramOptions(), run);
    watcher.join();
    callers.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\nReturn - "), std::string::npos) << run.out;
    EXPECT_NE(small.daemon.Log().find("newcomers wait for one"), std::string::npos)
        << small.daemon.Log();
    EXPECT_TRUE(all_answered) << "a busy client was closed or not answered";
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// A crowd beyond every place: the daemon holds no more than its places and
// the reserved ones, and each waiting client is taken and answered, in the
// order it came, as those before it go. Nothing is refused.
TEST(FaultClients, ACrowdBeyondTheBoundIsTakenInAsPlacesFree) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const int idle_sockets = rig::OpenSockets(small.daemon.Pid());
    const std::vector<std::uint8_t> request = StatusOfPort0();
    std::vector<UniqueFd> crowd;
    for (int i = 0; i < small.Crowd(10); ++i) {
        crowd.emplace_back(rig::ConnectUnix(small.daemon.SocketPath()));
        ASSERT_TRUE(crowd.back().valid());
        ASSERT_TRUE(rig::SendAll(crowd.back().get(), request));
    }
    for (int i = 0; i < small.Places(); ++i) {
        std::optional<rig::ReceivedFrame> answer =
            rig::ReceiveFrame(crowd[static_cast<std::size_t>(i)].get(), rig::kWaitBoundMs);
        ASSERT_TRUE(answer && answer->header.status == wire::Status::Ok) << "client " << i;
    }
    EXPECT_LE(rig::OpenSockets(small.daemon.Pid()), idle_sockets + small.Crowd(0))
        << "the daemon took more than its places and the reserved ones";
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        if (static_cast<int>(i) >= small.Places()) {
            std::optional<rig::ReceivedFrame> answer =
                rig::ReceiveFrame(crowd[i].get(), rig::kWaitBoundMs);
            ASSERT_TRUE(answer && answer->header.status == wire::Status::Ok) << "client " << i;
        }
        crowd[i].Reset();
    }
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// Commands are not programs: while every place is taken by a program in
// the middle of its calls, `status` and `stop` are served at once.
TEST(FaultClients, CommandsAreServedWhileEveryPlaceIsBusy) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const int idle_sockets = rig::OpenSockets(small.daemon.Pid());
    const std::vector<std::uint8_t> request = StatusOfPort0();
    std::vector<UniqueFd> busy;
    for (int i = 0; i < small.Places(); ++i) {
        busy.emplace_back(rig::ConnectUnix(small.daemon.SocketPath()));
        ASSERT_TRUE(busy.back().valid());
    }
    ASSERT_TRUE(rig::WaitForSockets(small.daemon.Pid(), idle_sockets + small.Places()));
    std::atomic<bool> done{false};
    std::thread callers([&] {
        while (!done) {
            for (const UniqueFd& client : busy) rig::SendAll(client.get(), request);
            for (const UniqueFd& client : busy) rig::ReceiveFrame(client.get(), rig::kWaitBoundMs);
        }
    });
    for (int i = 0; i < 5; ++i) {
        const rig::PipedResult status = rig::RunPortbiosd(small.daemon.SocketPath(), {"status"});
        EXPECT_EQ(status.exit_code, 0) << status.err;
    }
    const rig::PipedResult stopped = rig::RunPortbiosd(small.daemon.SocketPath(), {"stop"});
    done = true;
    callers.join();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

// The descriptors the process `pid` holds now.
int DescriptorsOf(pid_t pid) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

// The daemon's descriptors run out (its limit lowered under it): it rests
// its listener, says so once, and serves the program it has; the newcomers
// that waited meanwhile get in once descriptors are to be had again.
TEST(FaultClients, DescriptorsRunningOutAtAcceptAreSaidOnceAndProgramsServedOn) {
    SmallDaemon small;
    ASSERT_TRUE(small.daemon.Ready());
    ASSERT_GT(small.Places(), 0) << small.daemon.Log();
    const pid_t pid = small.daemon.Pid();
    const std::vector<std::uint8_t> request = StatusOfPort0();
    UniqueFd program(rig::ConnectUnix(small.daemon.SocketPath()));
    ASSERT_TRUE(rig::SendAll(program.get(), request));
    ASSERT_TRUE(rig::ReceiveFrame(program.get(), rig::kWaitBoundMs)) << "admitted";

    const rlimit short_limit{.rlim_cur = static_cast<rlim_t>(DescriptorsOf(pid)),
                             .rlim_max = kFewDescriptors};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &short_limit, nullptr), 0) << std::strerror(errno);
    std::vector<UniqueFd> newcomers;
    for (int i = 0; i < 5; ++i) {
        newcomers.emplace_back(rig::ConnectUnix(small.daemon.SocketPath()));
        ASSERT_TRUE(newcomers.back().valid());
        ASSERT_TRUE(rig::SendAll(newcomers.back().get(), request));
    }
    ASSERT_TRUE(LogSays(small.daemon, "Too many open files")) << small.daemon.Log();
    for (int call = 0; call < 50; ++call) {
        ASSERT_TRUE(rig::SendAll(program.get(), request));
        std::optional<rig::ReceivedFrame> answer =
            rig::ReceiveFrame(program.get(), rig::kWaitBoundMs);
        ASSERT_TRUE(answer && answer->header.status == wire::Status::Ok) << "call " << call;
    }
    const rlimit full_limit{.rlim_cur = kFewDescriptors, .rlim_max = kFewDescriptors};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &full_limit, nullptr), 0) << std::strerror(errno);
    for (const UniqueFd& newcomer : newcomers) {
        std::optional<rig::ReceivedFrame> answer =
            rig::ReceiveFrame(newcomer.get(), rig::kWaitBoundMs);
        ASSERT_TRUE(answer && answer->header.status == wire::Status::Ok) << small.daemon.Log();
    }
    EXPECT_TRUE(LogSays(small.daemon, "the listener rested")) << small.daemon.Log();
    const std::string log = small.daemon.Log();
    const std::string line = "cannot accept a client";
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once:\n" << log;
    EXPECT_TRUE(small.daemon.Stop()) << small.daemon.Log();
}

// A TCP connection to 127.0.0.1:`tcp_port`, taken by the kernel (into the
// listener's backlog) whether or not the daemon accepts it.
UniqueFd ConnectTcp(int tcp_port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(tcp_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fd.Reset();
    }
    return fd;
}

// A served port's listener finds the descriptors run out: it rests, says so
// once, and the daemon serves its programs on; once descriptors are to be
// had again, it takes its client.
TEST(FaultClients, AServedPortOutOfDescriptorsRestsItsListenerAndSaysSoOnce) {
    if (rig::SanitizerBuild())
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
    rig::Daemon daemon({"--log", "-", "--serve", "0=rfc2217://127.0.0.1:0"}, kFewDescriptors);
    ASSERT_TRUE(daemon.Ready());
    const std::string log_at_start = daemon.Log();
    const std::size_t serving = log_at_start.find("serving ");
    ASSERT_NE(serving, std::string::npos) << log_at_start;
    const std::size_t colon = log_at_start.find_last_of(':', log_at_start.find('\n', serving));
    const int tcp_port = std::atoi(log_at_start.c_str() + colon + 1);
    ASSERT_GT(tcp_port, 0) << log_at_start;
    const pid_t pid = daemon.Pid();
    const std::vector<std::uint8_t> request = StatusOfPort0();
    UniqueFd program(rig::ConnectUnix(daemon.SocketPath()));
    ASSERT_TRUE(rig::SendAll(program.get(), request));
    ASSERT_TRUE(rig::ReceiveFrame(program.get(), rig::kWaitBoundMs)) << "admitted";

    const rlimit short_limit{.rlim_cur = static_cast<rlim_t>(DescriptorsOf(pid)),
                             .rlim_max = kFewDescriptors};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &short_limit, nullptr), 0) << std::strerror(errno);
    UniqueFd client = ConnectTcp(tcp_port);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(LogSays(daemon, "its listener rests while descriptors are short")) << daemon.Log();
    for (int call = 0; call < 50; ++call) {
        ASSERT_TRUE(rig::SendAll(program.get(), request));
        std::optional<rig::ReceivedFrame> answer =
            rig::ReceiveFrame(program.get(), rig::kWaitBoundMs);
        ASSERT_TRUE(answer && answer->header.status == wire::Status::Ok) << "call " << call;
    }
    const rlimit full_limit{.rlim_cur = kFewDescriptors, .rlim_max = kFewDescriptors};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &full_limit, nullptr), 0) << std::strerror(errno);
    // Taken at last: the port's offers come.
    pollfd offers{client.get(), POLLIN, 0};
    EXPECT_EQ(poll(&offers, 1, rig::kWaitBoundMs), 1) << daemon.Log();
    const std::string log = daemon.Log();
    const std::string line = "cannot accept a client";
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once:\n" << log;
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace fault_clients_test
