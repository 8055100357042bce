// What monitors cost the daemon, and how soon a lamp follows a call.
//
//   1. The daemon's CPU time (from /proc: its time on a processor) over a
//      window while all 16 ports of the default adapter are busy at 115200
//      baud, with no monitor and with two monitors attached
//      (portbios-monitor --plain, its lines to /dev/null), in rounds that
//      take turns (none, two; two, none; ...) so that the machine's drift
//      falls on both alike. Two workloads: programs (svc0e queues 4 KiB
//      blocks and svc0f drains them, in a loop per cabled pair and per
//      loopback plug, a program started for each block), and one persistent
//      client that every 50 ms tops up each port's transmit buffer (0x0E,
//      4 KiB) and empties its receive buffer (0x0F), on one connection.
//   2. The time from a program's 0x05 call (DTR toggled on port 0) until
//      the feed brings port 0's row with the new DTR, and until the full
//      screen of a monitor on a pseudo-terminal has written the lamp's new
//      letters: with the adapter idle (the screen draws at once) and with
//      the 16 ports busy (the screen redraws for the other rows too, and the
//      lamp waits for the next of its at most 20 frames a second), the calls
//      at random moments. What is left is the terminal's drawing of what it
//      was sent.
//
// A program of its own (no Google Benchmark runs): prints its figures.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_spawn.h"
#include "monitor/connection.h"
#include "portbios/status/feed.h"
#include "portbios/wire/protocol.h"
#include "portbios/wire/unix_address.h"
#include "tests/support/daemon_process.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"

namespace {

namespace wire = portbios::wire;
namespace feed = portbios::feed;
using Clock = std::chrono::steady_clock;

constexpr auto kWindow = std::chrono::seconds(6);
constexpr int kCpuRounds = 4;
constexpr int kLampRounds = 40;

// The daemon's CPU time so far (user + system), in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long user = 0;
    long system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) user = std::stol(field);
        if (i == 15) {
            system = std::stol(field);
            break;
        }
    }
    return user + system;
}

// The daemon's CPU time so far, in seconds: its time on a processor in
// nanoseconds where the kernel keeps it, else user + system in clock ticks.
double CpuSeconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long on_cpu_ns = 0;
    if (schedstat >> on_cpu_ns) return static_cast<double>(on_cpu_ns) / 1e9;
    return static_cast<double>(CpuTicks(pid)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double LoadAverage() {
    std::ifstream loadavg("/proc/loadavg");
    double one = 0;
    loadavg >> one;
    return one;
}

// The 16 ports kept busy until `stop`: pairs 0-1 ... 6-7 one way, plugs
// 8 to 15 to themselves.
std::vector<std::thread> Busy(const rig::RunOptions& options, const std::atomic<bool>& stop) {
    std::vector<std::thread> threads;
    const auto loop = [&options, &stop](int from, int to) {
        while (!stop) {
            bench::RunProgram("svc0e", options, std::to_string(from) + "\nan1000\nr", "/dev/null");
            bench::RunProgram("svc0f", options, std::to_string(to) + "\n1000\nh", "/dev/null");
        }
    };
    for (int port = 0; port < 8; port += 2) threads.emplace_back(loop, port, port + 1);
    for (int port = 8; port < 16; ++port) threads.emplace_back(loop, port, port);
    return threads;
}

// One call on `fd`, its answer read whole.
bool CallOn(int fd, const wire::CallRequest& request) {
    if (!wire::SendAll(
             fd, wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(request)))
             .ok()) {
        return false;
    }
    wire::ReceivedFrame answer;
    return wire::ReceiveFrame(fd, answer).ok();
}

// The 16 ports kept busy until `stop` by one client on one connection:
// every 50 ms each port's transmit buffer topped up and its receive buffer
// emptied.
std::vector<std::thread> PersistentClient(const std::string& socket_path,
                                          const std::atomic<bool>& stop) {
    std::vector<std::thread> threads;
    threads.emplace_back([socket_path, &stop] {
        const std::optional<sockaddr_un> address = wire::UnixAddress(socket_path);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!address || fd < 0 ||
            connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
            std::fprintf(stderr, "bench_monitor: the persistent client cannot connect\n");
            if (fd >= 0) close(fd);
            return;
        }
        constexpr std::uint16_t kBlock = 4096;
        constexpr std::uint16_t kSegment = 0x1000;
        wire::CallRequest write_block;
        write_block.program = "bench";
        write_block.regs.ax = 0x0E00;
        write_block.regs.cx = kBlock;
        write_block.regs.es = kSegment;
        write_block.windows.push_back(
            {.linear = kSegment * 16u, .bytes = std::vector<std::uint8_t>(kBlock, 'm')});
        wire::CallRequest read_block = write_block;
        read_block.regs.ax = 0x0F00;
        while (!stop) {
            const auto round_end = Clock::now() + std::chrono::milliseconds(50);
            for (std::uint16_t port = 0; port < 16; ++port) {
                write_block.regs.dx = port;
                read_block.regs.dx = port;
                if (!CallOn(fd, write_block) || !CallOn(fd, read_block)) {
                    std::fprintf(stderr, "bench_monitor: a call failed\n");
                    close(fd);
                    return;
                }
            }
            std::this_thread::sleep_until(round_end);
        }
        close(fd);
    });
    return threads;
}

enum class Workload : std::uint8_t { Programs, PersistentClient };

std::optional<pid_t> StartMonitor(const rig::RunOptions& daemon_options) {
    rig::RunOptions options = daemon_options;
    rig::SpawnRequest launch;
    launch.path = rig::ProgramPath("portbios-monitor");
    launch.args = {"--plain"};
    launch.env = rig::ProgramEnvironment(options);
    std::string error;
    return rig::Spawn(launch, error);
}

// One call on its own connection; its answer read whole.
bool CallOnce(const std::string& socket_path, std::uint16_t ax, std::uint16_t bx) {
    const std::optional<sockaddr_un> address = wire::UnixAddress(socket_path);
    if (!address) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    wire::CallRequest request;
    request.program = "bench";
    request.regs.ax = ax;
    request.regs.bx = bx;
    ok = ok && wire::SendAll(fd, wire::Frame(wire::Kind::Call, wire::Status::Ok,
                                             wire::EncodeCallRequest(request)))
                   .ok();
    wire::ReceivedFrame answer;
    ok = ok && wire::ReceiveFrame(fd, answer).ok();
    close(fd);
    return ok;
}

// The daemon's share of a core over one window, with `monitors` attached.
double CpuShare(const rig::DaemonProcess& daemon, const rig::RunOptions& options, int monitors,
                Workload workload) {
    std::vector<pid_t> watching;
    for (int i = 0; i < monitors; ++i) {
        if (const std::optional<pid_t> pid = StartMonitor(options)) watching.push_back(*pid);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads = workload == Workload::Programs
                                           ? Busy(options, stop)
                                           : PersistentClient(daemon.SocketPath(), stop);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every loop under way
    const double before = CpuSeconds(daemon.Pid());
    const auto started = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const double used = CpuSeconds(daemon.Pid()) - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stop = true;
    for (std::thread& thread : threads) thread.join();
    for (pid_t pid : watching) rig::StopChild(pid);
    return used / seconds;
}

// The full-screen monitor on a pseudo-terminal of 80 x 25, and what it
// wrote there.
class ScreenMonitor {
public:
    explicit ScreenMonitor(const rig::RunOptions& options) : pty_(rig::TerminalPty(25, 80)) {
        if (!pty_.ok()) return;
        std::string error;
        pid_ = rig::Spawn({rig::ProgramPath("portbios-monitor"),
                           {},
                           rig::ProgramEnvironment(options),
                           pty_.slave(),
                           pty_.slave(),
                           pty_.slave(),
                           pty_.slave()},
                          error);
        pty_.CloseSlave();
    }
    ~ScreenMonitor() {
        if (pid_) rig::StopChild(*pid_);
    }
    ScreenMonitor(const ScreenMonitor&) = delete;
    ScreenMonitor& operator=(const ScreenMonitor&) = delete;

    bool ok() const { return pid_.has_value(); }
    int fd() const { return pty_.master(); }

    // What it wrote since the last call, without waiting.
    std::string Take() {
        std::string taken;
        for (;;) {
            pollfd entry{pty_.master(), POLLIN, 0};
            if (poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) return taken;
            char chunk[4096];
            const ssize_t count = read(pty_.master(), chunk, sizeof chunk);
            if (count <= 0) return taken;
            taken.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // Waits until it has written nothing for `quiet` (its first picture
    // drawn), within a bound.
    void Settle(std::chrono::milliseconds quiet) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            pollfd entry{pty_.master(), POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(quiet.count())) == 0) return;
            Take();
        }
    }

private:
    rig::PtyPair pty_;
    std::optional<pid_t> pid_;
};

struct LampDelays {
    std::vector<double> feed_ms;
    std::vector<double> screen_ms;
};

// Rounds of a 0x05 call toggling port 0's DTR: the time until its row came
// on the feed, and until the screen was sent the lamp's new letters (only
// port 0's DTR lamp changes so: the rows' other lamps stay as they are).
// The calls come 60 to 160 ms apart, at random: a call just after the
// screen's last frame waits for the next, one later is drawn at once.
LampDelays MeasureLamp(const std::string& socket_path,
                       portbios::monitor::FeedConnection& connection, ScreenMonitor& screen) {
    LampDelays delays;
    std::string error;
    std::mt19937 random(16);
    std::uniform_int_distribution<int> pause_ms(60, 159);
    for (int round = 0; round < kLampRounds; ++round) {
        const bool dtr = round % 2 == 1;  // DTR starts on: off first
        const std::string letters = dtr ? "DTR" : "dtr";
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        std::vector<feed::Message> stale;
        connection.ReadAvailable(stale, error);
        screen.Take();
        const auto called = Clock::now();
        if (!CallOnce(socket_path, 0x0501, dtr ? 0x03 : 0x02)) break;
        std::optional<double> feed_ms;
        std::optional<double> screen_ms;
        std::string written;
        const auto since = [&called] {
            return std::chrono::duration<double, std::milli>(Clock::now() - called).count();
        };
        while ((!feed_ms || !screen_ms) && Clock::now() - called < std::chrono::seconds(5)) {
            std::array<pollfd, 2> entries{{{connection.fd(), POLLIN, 0}, {screen.fd(), POLLIN, 0}}};
            poll(entries.data(), entries.size(), 100);
            std::vector<feed::Message> messages;
            connection.ReadAvailable(messages, error);
            for (const feed::Message& message : messages) {
                const auto* row = std::get_if<feed::Row>(&message);
                if (!feed_ms && row != nullptr && row->status.port == 0 &&
                    row->status.outputs.dtr == dtr) {
                    feed_ms = since();
                }
            }
            written += screen.Take();
            if (!screen_ms && written.find(letters) != std::string::npos) screen_ms = since();
        }
        if (!feed_ms || !screen_ms) break;
        delays.feed_ms.push_back(*feed_ms);
        delays.screen_ms.push_back(*screen_ms);
    }
    return delays;
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    return values[std::min(values.size() - 1, static_cast<std::size_t>(
                                                  fraction * static_cast<double>(values.size())))];
}

void PrintDelays(const char* what, const char* where, const std::vector<double>& ms) {
    std::printf("0x05 call to %s, %s, %zu rounds: median %.1f ms, 95th %.1f ms, worst %.1f ms\n",
                where, what, ms.size(), Percentile(ms, 0.5), Percentile(ms, 0.95),
                Percentile(ms, 1.0));
}

}  // namespace

int main() {
    rig::DaemonProcess daemon;
    if (!daemon.ready()) {
        std::fprintf(stderr, "bench_monitor: no daemon: %s\n", daemon.StartError().c_str());
        return 1;
    }
    rig::RunOptions options;
    options.socket_path = daemon.SocketPath();
    for (int port = 0; port < 16; ++port) {
        bench::RunProgram("svc04", options, std::to_string(port) + "\nnn18m", "/dev/null");
    }

    // 1. The daemon's CPU, without monitors and with two, taking turns; for
    // each workload.
    for (const Workload workload : {Workload::Programs, Workload::PersistentClient}) {
        const char* name = workload == Workload::Programs ? "programs" : "one persistent client";
        double totals[2] = {0, 0};
        for (int round = 0; round < kCpuRounds; ++round) {
            double shares[2] = {0, 0};
            for (int turn = 0; turn < 2; ++turn) {
                const int index = round % 2 == 0 ? turn : 1 - turn;
                shares[index] = CpuShare(daemon, options, 2 * index, workload);
                totals[index] += shares[index];
            }
            std::printf(
                "%s, round %d: daemon CPU, 16 ports busy at 115200: %.1f%% of a core alone, "
                "%.1f%% with two monitors (%+.1f%%)\n",
                name, round + 1, 100 * shares[0], 100 * shares[1],
                shares[0] > 0 ? 100 * (shares[1] / shares[0] - 1) : 0.0);
        }
        std::printf(
            "%s, all %d rounds: %.1f%% of a core alone, %.1f%% with two monitors: %+.1f%%\n", name,
            kCpuRounds, 100 * totals[0] / kCpuRounds, 100 * totals[1] / kCpuRounds,
            totals[0] > 0 ? 100 * (totals[1] / totals[0] - 1) : 0.0);
    }

    // 2. From a 0x05 call to the row that shows it, on the feed and on a
    // screen; idle, then with every port busy.
    std::string error;
    auto connection = portbios::monitor::FeedConnection::Open(daemon.SocketPath(), {"0"}, error);
    if (!connection) {
        std::fprintf(stderr, "bench_monitor: %s\n", error.c_str());
        return 1;
    }
    std::vector<feed::Message> first;
    connection->ReadAvailable(first, error);  // the rows as they stand
    ScreenMonitor screen(options);
    if (!screen.ok()) {
        std::fprintf(stderr, "bench_monitor: no full-screen monitor\n");
        return 1;
    }
    screen.Settle(std::chrono::milliseconds(300));
    const LampDelays idle = MeasureLamp(daemon.SocketPath(), *connection, screen);
    PrintDelays("idle", "its row on the feed", idle.feed_ms);
    PrintDelays("idle", "the lamp sent to the screen", idle.screen_ms);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads = Busy(options, stop);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const LampDelays busy = MeasureLamp(daemon.SocketPath(), *connection, screen);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    PrintDelays("16 ports busy", "its row on the feed", busy.feed_ms);
    PrintDelays("16 ports busy", "the lamp sent to the screen", busy.screen_ms);
    std::printf("load average (1 min): %.1f\n", LoadAverage());
    daemon.Stop();
    return 0;
}
