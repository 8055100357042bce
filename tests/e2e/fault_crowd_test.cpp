// A crowd of programs and connections on a daemon whose places they far
// outnumber: every program is served in turn, none is turned away, and the
// clients in the middle of their calls keep their places while others come
// and go. The daemons here have few descriptors, so that a crowd of modest
// size is many times their places (bench/ runs the crowd at full size).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/piped_run.h"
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

}  // namespace
}  // namespace fault_crowd_test
