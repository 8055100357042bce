// Sixteen programs at once on the sixteen ports of the default adapter, for
// ten seconds (PORTBIOS_LOAD_SECONDS changes it; bench/README.md runs it for
// a minute): block writes on one side of each cable and block reads on the
// other, writes and reads taking turns on each plugged port, hardware flow
// control on everywhere. Every call must be answered, and every byte a write
// queued must arrive, in order, where the port is cabled or plugged: the
// receiver holds the sender off instead of overrunning.
//
// Ten seconds are some ten thousand program runs on two cores, and every
// buffer that carries data wraps at least three times (the lines run at 9600
// baud, and the last full transmit buffer drains on top): the faults it is
// there for (bytes lost, doubled or reordered across a buffer's wrap or a
// partial write, a call not answered among sixteen clients) show within two
// seconds. A longer run only tries more interleavings of the same calls.
//
// It is the one slow test of the suite: `ctest -E Load` leaves it out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/text.h"

namespace fault_load_test {
namespace {

namespace wire = portbios::wire;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kWriteBytes = 0x800;  // each svc0e run offers this much
constexpr unsigned kReadBytes = 0x2000;  // each svc0f run takes up to this much

int LoadSeconds() {
    const char* text = std::getenv("PORTBIOS_LOAD_SECONDS");
    int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 10;
}

// svc0e's built-in pattern: blank to tilde, over and over, from its start in
// every run.
Bytes PatternStart(unsigned count) {
    Bytes bytes(count);
    for (unsigned i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i % 95 + 32);
    return bytes;
}

// The AX of a program's Return line, when it printed one.
std::optional<unsigned> ReturnedAx(const std::string& out) {
    const std::string mark = "\nReturn - AX : ";
    std::size_t at = out.rfind(mark);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<unsigned>(std::stoul(out.substr(at + mark.size(), 4), nullptr, 16));
}

// One port's traffic and what went wrong on it.
struct PortLog {
    Bytes queued;    // what the writes on this port had accepted
    Bytes received;  // what the reads on this port returned
    int runs = 0;
    std::vector<std::string> faults;
};

class Load {
public:
    explicit Load(const rig::Daemon& daemon) : options_(daemon.ProgramOptions()) {}

    // svc0e on `port`: what it queued is appended to `log.queued`.
    void Write(int port, PortLog& log) {
        std::string input = std::to_string(port) + "\nanr";
        input.insert(input.size() - 1, rig::Hex(kWriteBytes, 1, rig::LetterCase::kLower) + "\n");
        std::optional<unsigned> ax = Run("svc0e", input, log);
        if (!ax) return;
        Bytes accepted = PatternStart(*ax > kWriteBytes ? kWriteBytes : *ax);
        log.queued.insert(log.queued.end(), accepted.begin(), accepted.end());
    }

    // svc0f on `port`, in hex: what it read is appended to `log.received`.
    // Returns how many bytes it read.
    unsigned Read(int port, PortLog& log) {
        std::string out;
        std::optional<unsigned> ax = Run(
            "svc0f",
            std::to_string(port) + "\n" + rig::Hex(kReadBytes, 1, rig::LetterCase::kLower) + "\nh",
            log, &out);
        if (!ax) return 0;
        std::istringstream shown(out.substr(out.find('\n', out.rfind("\nReturn - AX : ") + 1)));
        unsigned value = 0;
        unsigned count = 0;
        while (shown >> std::hex >> value) {
            log.received.push_back(static_cast<std::uint8_t>(value));
            ++count;
        }
        if (count != *ax) log.faults.push_back("svc0f showed another count than AX");
        return count;
    }

private:
    std::optional<unsigned> Run(const char* program, const std::string& input, PortLog& log,
                                std::string* out = nullptr) {
        rig::PipedResult result;
        testing::AssertionResult ran = rig::RunPiped(program, input, options_, result);
        ++log.runs;
        std::optional<unsigned> ax = ReturnedAx(result.out);
        if (!ran || result.exit_code != 0 || !ax) {
            log.faults.push_back(std::string(program) + " was not answered: " + result.err);
            return std::nullopt;
        }
        if (out) *out = result.out;
        return ax;
    }

    rig::RunOptions options_;
};

// Hardware flow control both ways: RTS held off on receive, CTS obeyed on
// transmit.
bool FlowControlOn(const rig::Daemon& daemon, int port) {
    rig::PortBiosClient client(daemon.SocketPath());
    wire::CpuRegisters regs;
    regs.ax = 0x1E00;
    regs.bx = 0x0012;
    regs.dx = static_cast<std::uint16_t>(port);
    std::optional<wire::CpuRegisters> answer = client.Call(regs);
    return answer && (answer->ax >> 8) != 0xFF;
}

std::optional<std::uint16_t> Call(const rig::Daemon& daemon, std::uint16_t ax, int port) {
    rig::PortBiosClient client(daemon.SocketPath());
    wire::CpuRegisters regs;
    regs.ax = ax;
    regs.dx = static_cast<std::uint16_t>(port);
    std::optional<wire::CpuRegisters> answer = client.Call(regs);
    if (!answer) return std::nullopt;
    return answer->ax;
}

// Line status bit 6: the transmit buffer is empty and nothing is on the wire.
bool TransmitterIdle(const rig::Daemon& daemon, int port) {
    std::optional<std::uint16_t> ax = Call(daemon, 0x0300, port);
    return ax && (*ax & 0x4000) != 0;
}

// Whether the adapter holds a sender off at all: three blocks written on
// port 0 with nothing read on port 1 must not overflow port 1's receive
// buffer. Both ports are reset afterwards.
bool HoldsTheSenderOff(const rig::Daemon& daemon, Load& load) {
    PortLog probe;
    for (int block = 0; block < 3; ++block) load.Write(0, probe);
    std::optional<std::uint16_t> overflows = Call(daemon, 0xF406, 1);
    std::optional<std::uint16_t> overruns = Call(daemon, 0xF402, 1);
    for (int port : {0, 1}) Call(daemon, 0x1100, port);
    return probe.faults.empty() && overflows == 0 && overruns == 0;
}

TEST(FaultLoad, SixteenProgramsAtOnceLoseNoCallAndNoByte) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    Load load(daemon);
    for (int port = 0; port < 16; ++port) ASSERT_TRUE(FlowControlOn(daemon, port)) << port;
    EXPECT_TRUE(HoldsTheSenderOff(daemon, load)) << "a full receive buffer lost bytes";
    for (int port : {0, 1}) ASSERT_TRUE(FlowControlOn(daemon, port)) << port;

    std::vector<PortLog> logs(16);
    const Clock::time_point stop_writing = Clock::now() + std::chrono::seconds(LoadSeconds());
    std::atomic<int> writers_left = 4;
    std::vector<std::thread> threads;

    // A reader goes on after the writers have stopped until the sender's
    // transmitter has gone idle (its buffer empty and nothing on the wire:
    // every byte has reached the receiver) and a read after that finds
    // nothing more. A read that merely finds nothing may come while a
    // character is still on the wire.
    auto read_until_drained = [&](int sender, int port, const std::atomic<int>& writing) {
        for (;;) {
            const bool drained = writing.load() == 0 && TransmitterIdle(daemon, sender);
            unsigned got = load.Read(port, logs[port]);
            if (drained && got == 0) return;
            if (!logs[port].faults.empty()) return;
        }
    };
    for (int pair = 0; pair < 4; ++pair) {
        int sender = 2 * pair;
        threads.emplace_back([&, sender] {
            while (Clock::now() < stop_writing && logs[sender].faults.empty()) {
                load.Write(sender, logs[sender]);
            }
            --writers_left;
        });
        threads.emplace_back([&, sender] { read_until_drained(sender, sender + 1, writers_left); });
    }
    for (int port = 8; port < 16; ++port) {
        threads.emplace_back([&, port] {
            while (Clock::now() < stop_writing && logs[port].faults.empty()) {
                load.Write(port, logs[port]);
                load.Read(port, logs[port]);
            }
            std::atomic<int> none = 0;
            read_until_drained(port, port, none);
        });
    }
    for (std::thread& thread : threads) thread.join();

    int runs = 0;
    for (int port = 0; port < 16; ++port) {
        runs += logs[port].runs;
        for (const std::string& fault : logs[port].faults) ADD_FAILURE() << port << ": " << fault;
    }
    RecordProperty("program_runs", runs);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
    for (int sender = 0; sender < 16; ++sender) {
        int receiver = sender < 8 ? sender ^ 1 : sender;
        if (sender < 8 && sender % 2 == 1) continue;
        const Bytes& queued = logs[sender].queued;
        const Bytes& received = logs[receiver].received;
        EXPECT_GT(queued.size(), 0u) << "port " << sender << " queued nothing";
        EXPECT_EQ(received.size(), queued.size()) << "from port " << sender << " to " << receiver;
        EXPECT_TRUE(received == queued) << "the bytes from port " << sender << " to " << receiver
                                        << " arrived changed or out of order";
    }
}

}  // namespace
}  // namespace fault_load_test
