// A crowd of programs and connections on a daemon whose places they far
// outnumber: every program is served in turn, none is turned away, and the
// clients in the middle of their calls keep their places while others come
// and go. The daemons here have few descriptors, so that a crowd of modest
// size is many times their places (bench/ runs the crowd at full size).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire_io.h"

namespace fault_crowd_test {
namespace {

namespace wire = portbios::wire;
using portbios::UniqueFd;

// Some ten places for programs besides the reserved ones.
constexpr unsigned long kFewDescriptors = 100;
// A crowd on two cores: its programs start while others end.
constexpr int kCrowdBoundMs = 120000;

std::vector<std::uint8_t> StatusOfPort(int port) {
    wire::CallRequest status;
    status.regs.ax = 0x0300;
    status.regs.dx = static_cast<std::uint16_t>(port);
    return wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(status));
}

// 150 programs started at once, each with its status call: every one is
// answered and ends with 0, whether it found a place, waited for one in the
// reserved places or in the backlog.
TEST(FaultCrowd, ProgramsFarBeyondThePlacesAreAllServed) {
    rig::Daemon daemon({}, kFewDescriptors);
    ASSERT_TRUE(daemon.Ready());
    constexpr int kPrograms = 150;
    std::vector<rig::PipedResult> runs(kPrograms);
    std::vector<char> ran(kPrograms, 0);
    std::vector<std::thread> starters;
    for (int i = 0; i < kPrograms; ++i) {
        starters.emplace_back([&, i] {
            const std::string input = std::to_string(i % 16) + "\n";
            ran[static_cast<std::size_t>(i)] =
                rig::RunPiped("svc08", input, daemon.ProgramOptions(),
                              runs[static_cast<std::size_t>(i)], kCrowdBoundMs)
                    ? 1
                    : 0;
        });
    }
    for (std::thread& starter : starters) starter.join();
    int served = 0;
    for (int i = 0; i < kPrograms; ++i) {
        const rig::PipedResult& run = runs[static_cast<std::size_t>(i)];
        const bool ok = ran[static_cast<std::size_t>(i)] != 0 && run.exit_code == 0 &&
                        run.out.find("\nReturn - ") != std::string::npos;
        if (ok) {
            ++served;
        } else {
            ADD_FAILURE() << "program " << i << ": " << run.err;
        }
    }
    EXPECT_EQ(served, kPrograms);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Eight clients calling without a pause, each on its own connection, while
// a hundred connections come and go (some call once, some never send) and
// fill every other place: each of the eight keeps its place (it is never
// told to go), and every one of its calls is answered, in turn with the
// others.
TEST(FaultCrowd, ClientsInTheMiddleOfTheirCallsKeepTheirPlacesAmongComersAndGoers) {
    rig::Daemon daemon({}, kFewDescriptors);
    ASSERT_TRUE(daemon.Ready());
    constexpr int kMovers = 8;
    constexpr int kCallsEach = 400;
    std::vector<UniqueFd> movers;
    for (int i = 0; i < kMovers; ++i) {
        movers.emplace_back(rig::ConnectUnix(daemon.SocketPath()));
        ASSERT_TRUE(movers.back().valid());
    }
    std::atomic<int> answered{0};
    std::atomic<int> faults{0};
    std::atomic<bool> moving{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < kMovers; ++i) {
        threads.emplace_back([&, i] {
            const int fd = movers[static_cast<std::size_t>(i)].get();
            const std::vector<std::uint8_t> request = StatusOfPort(i);
            for (int call = 0; call < kCallsEach; ++call) {
                std::optional<rig::ReceivedFrame> answer;
                if (rig::SendAll(fd, request)) answer = rig::ReceiveFrame(fd, rig::kWaitBoundMs);
                if (!answer || answer->header.status != wire::Status::Ok) {
                    ++faults;
                    return;
                }
                ++answered;
            }
        });
    }
    std::thread comers([&] {
        const std::vector<std::uint8_t> request = StatusOfPort(0);
        for (int round = 0; moving; ++round) {
            std::vector<UniqueFd> crowd;
            for (int i = 0; i < 100 && moving; ++i) {
                crowd.emplace_back(rig::ConnectUnix(daemon.SocketPath()));
                if (i % 2 == 0) rig::SendAll(crowd.back().get(), request);
            }
            // Half of them leave at once, the rest after their answer.
            for (std::size_t i = 1; i < crowd.size(); i += 2) crowd[i].Reset();
            for (UniqueFd& comer : crowd) {
                if (comer.valid()) rig::ReceiveFrame(comer.get(), 50);
            }
        }
    });
    for (std::thread& thread : threads) thread.join();
    moving = false;
    comers.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(answered, kMovers * kCallsEach);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Waits, bounded, until the process `pid` shows as stopped (SIGSTOP).
bool ShowsStopped(pid_t pid) {
    return rig::Eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close_paren = line.rfind(')');
        return close_paren != std::string::npos && close_paren + 2 < line.size() &&
               line[close_paren + 2] == 'T';
    });
}

// The ports of the calls in a trace, in the order they were served.
std::vector<std::string> CalledPorts(const std::string& trace) {
    std::vector<std::string> ports;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"type\":\"call\"") == std::string::npos) continue;
        const std::string mark = "\"port\":";
        const std::size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        const std::size_t begin = at + mark.size();
        ports.push_back(line.substr(begin, line.find_first_of(",}", begin) - begin));
    }
    return ports;
}

// How many of `count` answers come on `fd`, each within the wait bound.
int AnswersOn(int fd, int count) {
    wire::FrameBuffer buffer;
    int answers = 0;
    while (answers < count) {
        if (buffer.Check() == wire::FrameBuffer::State::Ready) {
            buffer.Pop();
            ++answers;
            continue;
        }
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, rig::kWaitBoundMs) <= 0) break;
        std::uint8_t chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        buffer.Append({chunk, static_cast<std::size_t>(got)});
    }
    return answers;
}

// A client that sends two hundred requests at once and one that sends one,
// both found by the same turn (the daemon held stopped meanwhile): the
// one request is served first or second, not after the two hundred.
TEST(FaultCrowd, AClientThatSendsManyRequestsAtOnceHoldsUpNoOne) {
    rig::TempDir dir;
    const std::string trace = dir.File("trace.jsonl");
    rig::Daemon daemon({"--trace", trace});
    ASSERT_TRUE(daemon.Ready());
    UniqueFd chatty(rig::ConnectUnix(daemon.SocketPath()));
    UniqueFd polite(rig::ConnectUnix(daemon.SocketPath()));
    for (const UniqueFd* client : {&chatty, &polite}) {
        ASSERT_TRUE(rig::SendAll(client->get(), StatusOfPort(0)));
        ASSERT_TRUE(rig::ReceiveFrame(client->get(), rig::kWaitBoundMs)) << "admitted";
    }
    constexpr int kMany = 200;
    std::vector<std::uint8_t> many;
    for (int i = 0; i < kMany; ++i) {
        const std::vector<std::uint8_t> one = StatusOfPort(1);
        many.insert(many.end(), one.begin(), one.end());
    }
    kill(daemon.Pid(), SIGSTOP);
    const bool stopped = ShowsStopped(daemon.Pid());
    const bool sent =
        rig::SendAll(chatty.get(), many) && rig::SendAll(polite.get(), StatusOfPort(2));
    kill(daemon.Pid(), SIGCONT);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(rig::ReceiveFrame(polite.get(), rig::kWaitBoundMs));
    EXPECT_EQ(AnswersOn(chatty.get(), kMany), kMany);
    ASSERT_TRUE(daemon.Stop()) << daemon.Log();
    const std::vector<std::string> ports = CalledPorts(trace);
    ASSERT_EQ(ports.size(), static_cast<std::size_t>(2 + kMany + 1));
    // The two first calls, then the one before or after the first of the
    // many (whichever the daemon read first), not after all of them.
    EXPECT_TRUE(ports[2] == "2" || ports[3] == "2") << ports[2] << ports[3];
}

}  // namespace
}  // namespace fault_crowd_test
