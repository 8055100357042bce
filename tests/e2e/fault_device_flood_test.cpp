// A device that floods the daemon with data holds up nobody: each round reads
// a bounded amount from it, so another program's call on a simulated port is
// answered at once meanwhile, and the flooded channel still receives, its
// overruns counted once its buffer is full. Against a device server that
// sends data for ever and reads nothing, and a pseudo-terminal whose far end
// writes as fast as it can; with the trace on, which writes a line for what
// the flood does, so that a round costs what it reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/pty_pair.h"
#include "tests/support/rfc2217_fake_server.h"
#include "tests/support/temp_dir.h"

namespace fault_device_flood_test {
namespace {

namespace wire = portbios::wire;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kFlooded = 0;
constexpr std::uint16_t kSimulated = 1;
// Generous, for a loaded machine and the sanitizers' build: a round of the
// daemon's loop takes well under a millisecond, and a flood read without a
// bound stalled every call for hundreds of milliseconds to a second.
constexpr std::chrono::milliseconds kPrompt{500};
// At least this many calls in kCalling: a daemon stalled by the flood
// answered six; one that reads it in bounded rounds, thousands.
constexpr int kFewestCalls = 300;
// Calls for this long, while the flood fills the kernel's buffers too.
constexpr std::chrono::milliseconds kCalling{1500};

std::optional<wire::CpuRegisters> Call(rig::PortBiosClient& client, std::uint16_t ax,
                                       std::uint16_t dx) {
    return client.Call(wire::CpuRegisters{.ax = ax, .dx = dx});
}

// While port 0 is flooded: the simulated port's calls answered promptly, the
// flooded one receiving and counting its overruns.
void OthersAreServedWhileFlooded(const rig::Daemon& daemon) {
    rig::PortBiosClient flooded(daemon.SocketPath());
    rig::PortBiosClient other(daemon.SocketPath());
    std::optional<wire::CpuRegisters> waiting;
    rig::Eventually(
        [&] { return !(waiting = Call(flooded, 0x0A00, kFlooded)) || waiting->ax != 0; },
        std::chrono::milliseconds(rig::kWaitBoundMs), std::chrono::milliseconds(0));
    ASSERT_TRUE(waiting) << daemon.Log();
    EXPECT_GT(waiting->ax, 0) << "the flooded channel receives";

    Clock::duration slowest{};
    int calls = 0;
    for (const Clock::time_point start = Clock::now(); Clock::now() - start < kCalling; ++calls) {
        const Clock::time_point asked = Clock::now();
        const std::optional<wire::CpuRegisters> count = Call(other, 0x0A00, kSimulated);
        slowest = std::max(slowest, Clock::now() - asked);
        ASSERT_TRUE(count);
        EXPECT_EQ(count->ax, 0);
    }
    EXPECT_LT(slowest, kPrompt)
        << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()
        << " us for the slowest of " << calls << " calls";
    EXPECT_GE(calls, kFewestCalls) << "calls answered in " << kCalling.count() << " ms";

    // Full by now, and still read: what does not fit counts as overruns.
    std::optional<wire::CpuRegisters> overruns;
    rig::Eventually(
        [&] { return !(overruns = Call(flooded, 0xF402, kFlooded)) || overruns->ax != 0; },
        std::chrono::milliseconds(rig::kWaitBoundMs), std::chrono::milliseconds(0));
    ASSERT_TRUE(overruns);
    EXPECT_GT(overruns->ax, 0);
    std::optional<wire::CpuRegisters> later;
    rig::Eventually(
        [&] { return !(later = Call(flooded, 0xF402, kFlooded)) || later->ax != overruns->ax; },
        std::chrono::milliseconds(rig::kWaitBoundMs), std::chrono::milliseconds(0));
    ASSERT_TRUE(later);
    EXPECT_NE(later->ax, overruns->ax) << "the flood is still read";
}

TEST(DeviceFlood, ADeviceServerSendingForEverHoldsUpNoOtherProgram) {
    // IAC DO COM-PORT, then data.
    rig::FloodingServer server({0xFF, 0xFD, 44}, {'f', 'l', 'o', 'o', 'd'});
    rig::TempDir dir;
    rig::Daemon daemon({"--trace", dir.File("trace.jsonl"), "--bind",
                        std::to_string(kFlooded) + "=" + server.Target()});
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    OthersAreServedWhileFlooded(daemon);
    // SIGTERM ends it in the middle of the flood: a wait that keeps ending
    // on a ready device must still let the signal in.
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
    server.Stop();
}

TEST(DeviceFlood, ATtyWhoseFarEndWritesForEverHoldsUpNoOtherProgram) {
    rig::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
    rig::TempDir dir;
    rig::Daemon daemon({"--trace", dir.File("trace.jsonl"), "--bind",
                        std::to_string(kFlooded) + "=" + pty.path()});
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::vector<char> block(4096, 'f');
        while (!stop) {
            if (write(pty.master(), block.data(), block.size()) > 0) continue;
            pollfd out{pty.master(), POLLOUT, 0};
            poll(&out, 1, 10);
        }
    });
    OthersAreServedWhileFlooded(daemon);
    stop = true;
    writer.join();
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace fault_device_flood_test
