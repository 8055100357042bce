// What monitors cost the daemon, and how soon a lamp follows a call.
//
//   1. The daemon's CPU time (user + system, from /proc) over a window while
//      all 16 ports of the default adapter are busy at 115200 baud: svc0e
//      queues 4 KiB blocks and svc0f drains them, in a loop per cabled pair
//      and per loopback plug; first with no monitor, then with two monitors
//      attached (portbios-monitor --plain, its lines to /dev/null).
//   2. The time from a program's 0x05 call (DTR toggled on port 0) until the
//      feed brings port 0's row with the new DTR: a monitor's screen paints
//      that row at its next frame, at most 50 ms later.
//
// A program of its own (no Google Benchmark runs): prints its figures.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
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

namespace {

namespace wire = portbios::wire;
namespace feed = portbios::feed;
using Clock = std::chrono::steady_clock;

constexpr auto kWindow = std::chrono::seconds(10);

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

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    return values[std::min(values.size() - 1, static_cast<std::size_t>(
                                                  fraction * static_cast<double>(values.size())))];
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

    // 1. The daemon's CPU, without monitors and with two.
    double shares[2] = {0, 0};
    for (int monitors = 0; monitors <= 2; monitors += 2) {
        std::vector<pid_t> watching;
        for (int i = 0; i < monitors; ++i) {
            if (const std::optional<pid_t> pid = StartMonitor(options)) watching.push_back(*pid);
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads = Busy(options, stop);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // every loop under way
        const long before = CpuTicks(daemon.Pid());
        const auto started = Clock::now();
        std::this_thread::sleep_for(kWindow);
        const long ticks = CpuTicks(daemon.Pid()) - before;
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        stop = true;
        for (std::thread& thread : threads) thread.join();
        for (pid_t pid : watching) rig::StopChild(pid);
        const double share =
            static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
        shares[monitors / 2] = share;
        std::printf("daemon CPU, 16 ports busy at 115200, %d monitors: %.1f%% of a core\n",
                    monitors, 100 * share);
    }
    std::printf("with two monitors: %+.1f%% against none\n",
                shares[0] > 0 ? 100 * (shares[1] / shares[0] - 1) : 0.0);

    // 2. From a 0x05 call to the row that shows it.
    std::string error;
    auto connection = portbios::monitor::FeedConnection::Open(daemon.SocketPath(), {"0"}, error);
    if (!connection) {
        std::fprintf(stderr, "bench_monitor: %s\n", error.c_str());
        return 1;
    }
    std::vector<feed::Message> first;
    connection->ReadAvailable(first, error);  // the rows as they stand
    std::vector<double> delays_ms;
    for (int round = 0; round < 40; ++round) {
        const bool dtr = round % 2 == 1;  // DTR starts on: off first
        const auto called = Clock::now();
        if (!CallOnce(daemon.SocketPath(), 0x0501, dtr ? 0x03 : 0x02)) break;
        bool seen = false;
        while (!seen && Clock::now() - called < std::chrono::seconds(5)) {
            pollfd entry{connection->fd(), POLLIN, 0};
            poll(&entry, 1, 100);
            std::vector<feed::Message> messages;
            connection->ReadAvailable(messages, error);
            for (const feed::Message& message : messages) {
                const auto* row = std::get_if<feed::Row>(&message);
                if (row != nullptr && row->status.port == 0 && row->status.outputs.dtr == dtr) {
                    seen = true;
                }
            }
        }
        if (!seen) break;
        delays_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - called).count());
    }
    std::printf(
        "0x05 call to its row on the feed, %zu rounds: median %.1f ms, 95th %.1f ms, "
        "worst %.1f ms\n",
        delays_ms.size(), Percentile(delays_ms, 0.5), Percentile(delays_ms, 0.95),
        Percentile(delays_ms, 1.0));
    std::printf("load average (1 min): %.1f\n", LoadAverage());
    daemon.Stop();
    return 0;
}
