// The simulated line: how many characters a line delivers per second against
// its nominal rate, and what a call costs while every channel is busy.
//
//   BM_LineDelivers/<rate index>: port 8's loopback plug kept busy for 60
//     simulated seconds (the adapter advanced every 10 ms, the receive
//     buffer emptied as a program would); `ratio` is the characters
//     delivered per second over rate / 10 (8N1). Simulated time: no sleeping.
//   BM_CallWhileEveryPortBusy/<ports>: one call (0x0A, receive count) served
//     after another on the steady clock, as the daemon serves them, with
//     every port of a 16-port (the default) or a 256-port adapter sending at
//     115200 baud; the time per iteration is the cost of a call, its own
//     port's segment of the line brought up to it included.
//   BM_CallWhileEveryPortImpaired/<ports>: the same with every port's line
//     given faults (kImpairment): what the faults cost a call, against the
//     row above; with none, that row is the line as it was.
//   BM_DaemonCpuEveryPortBusy/<ports> and BM_DaemonCpuEveryPortImpaired/16:
//     the real daemon's CPU with every port busy, clean and with faults.
//   BM_DaemonCpuEveryPairBusy/8 and BM_DaemonCpuEveryPairImpaired/8: the
//     same with 8 pairs of two ptys (16 ends, as many as the ports above),
//     each kept sending from end A to end B at 115200 baud, clean and with
//     faults: what a line between two programs outside costs the daemon.
//   BM_CallAfterQuiet/<busy ports>/<quiet µs>: a call through the real
//     daemon's socket, from this program, on a 256-port adapter with 1 or
//     all 256 ports sending at 115200, each call after that much time with
//     no call at all; the time is the call's round trip alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portbios/adapter/adapter.h"
#include "portbios/base/unique_fd.h"
#include "portbios/channel/channel.h"
#include "portbios/config/adapter_config.h"
#include "portbios/serial/impairment_plan.h"
#include "portbios/serial/line_settings.h"
#include "portbios/wire/protocol.h"
#include "portbios/wire/unix_address.h"
#include "tests/support/daemon_process.h"
#include "tests/support/temp_dir.h"

namespace {

using portbios::Adapter;
using portbios::Channel;
using portbios::TimePoint;
namespace wire = portbios::wire;

constexpr std::uint16_t kLoopedPort = 8;
constexpr std::uint8_t kRate115200 = 12;

void SetRate(Channel& channel, std::uint8_t rate_index) {
    portbios::LineSettings settings = channel.line_settings();
    settings.rate_index = rate_index;
    channel.SetLineSettings(settings, TimePoint{});
}

void TopUp(Channel& channel, const std::vector<std::uint8_t>& fill) {
    channel.Queue(std::span(fill.data(), channel.TransmitRoom()));
}

void BM_LineDelivers(benchmark::State& state) {
    const auto rate_index = static_cast<std::uint8_t>(state.range(0));
    const std::vector<std::uint8_t> fill(4096, 'x');
    constexpr std::chrono::seconds kSimulated{60};
    constexpr std::chrono::milliseconds kStep{10};
    double ratio = 0;
    for (auto _ : state) {
        Adapter adapter;
        Channel& channel = *adapter.FindChannel(kLoopedPort);
        SetRate(channel, rate_index);
        TimePoint now{};
        adapter.Advance(now);
        std::vector<std::uint8_t> taken(4096);
        std::uint64_t delivered = 0;
        for (TimePoint end = now + kSimulated; now < end;) {
            TopUp(channel, fill);
            now += kStep;
            adapter.Advance(now);
            delivered += channel.TakeReceived(taken);
        }
        const double nominal = portbios::kRatesBaud[rate_index] / 10.0 * kSimulated.count();
        ratio = static_cast<double>(delivered) / nominal;
        benchmark::DoNotOptimize(delivered);
    }
    state.counters["baud"] = portbios::kRatesBaud[rate_index];
    state.counters["ratio"] = ratio;
    state.counters["off_ppm"] = (ratio - 1.0) * 1e6;  // parts per million off the nominal rate
}
BENCHMARK(BM_LineDelivers)->DenseRange(0, 17)->Unit(benchmark::kMillisecond)->Iterations(1);

// Boards of 8 channels, as many as make `ports`, wired as the default
// adapter's two are: the first half of the ports cabled to each other in
// pairs, the second half each on a loopback plug. 16 is the default adapter.
portbios::AdapterConfig BoardsOfEight(std::uint16_t ports) {
    portbios::AdapterConfig config = portbios::DefaultAdapterConfig();
    if (ports == 16) return config;
    const portbios::BoardConfig first = config.boards.front();
    config.boards.clear();
    config.cables.clear();
    config.loopback_plugs.clear();
    for (std::uint16_t port = 0; port < ports; port += 8) {
        portbios::BoardConfig board = first;
        board.first_port = port;
        config.boards.push_back(board);
    }
    for (std::uint16_t port = 0; port < ports / 2; port += 2) {
        config.cables.push_back({.port_a = port, .port_b = static_cast<std::uint16_t>(port + 1)});
    }
    for (std::uint16_t port = ports / 2; port < ports; ++port)
        config.loopback_plugs.push_back(port);
    return config;
}

// Faults of every kind a character meets, and some of those that come at
// times of their own, on every port of the impaired rows.
constexpr const char* kImpairment =
    "ber=1e-4 drop=1e-4 double=1e-4 noise=1 break=0.1:10 glitch=dcd:0.1:10 skew=1 "
    "delay=2+-1 seed=1";

// BM_CallWhileEveryPortBusy/<ports>: one call (0x0A, receive count) served
// after another on the steady clock, as the daemon serves them, with every
// port sending at 115200 baud; the time per iteration is the cost of a call,
// its own port's segment of the line brought up to it included (nothing
// else looks at the line: the adapter has no loop here). Each port is topped
// up (and its receive buffer emptied) once every 4 x <ports> calls.
void CallWhileEveryPortBusy(benchmark::State& state, bool impaired) {
    const auto ports = static_cast<std::uint16_t>(state.range(0));
    portbios::AdapterConfig config = BoardsOfEight(ports);
    if (impaired) {
        const portbios::ParsedImpairment parsed = portbios::ParseImpairment(kImpairment);
        for (std::uint16_t port = 0; port < ports; ++port) {
            config.impairments.push_back({.port = port, .plan = *parsed.plan});
        }
    }
    Adapter adapter(config);
    const std::vector<std::uint8_t> fill(4096, 'y');
    std::vector<std::uint8_t> taken(4096);
    for (std::uint16_t port = 0; port < ports; ++port)
        SetRate(*adapter.FindChannel(port), kRate115200);
    wire::CallRequest request{.interrupt = 0x14, .program = "bench", .regs = {}, .windows = {}};
    request.regs.ax = 0x0A00;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        const auto port = static_cast<std::uint16_t>(calls % ports);
        Channel& channel = *adapter.FindChannel(port);
        if (calls % (4u * ports) < ports) {  // now and then, each program keeps its port busy
            TopUp(channel, fill);
            channel.TakeReceived(taken);
        }
        request.regs.dx = port;
        const TimePoint now = std::chrono::steady_clock::now();
        portbios::CallState call{now};
        benchmark::DoNotOptimize(adapter.Serve(request, call, now));
        ++calls;
    }
    double sent = 0;
    for (std::uint16_t port = 0; port < ports; ++port) {
        sent += adapter.FindChannel(port)->count(portbios::Counter::Sent);
    }
    state.counters["chars_sent_16bit_mean"] = sent / ports;
}
void BM_CallWhileEveryPortBusy(benchmark::State& state) {
    CallWhileEveryPortBusy(state, false);
}
void BM_CallWhileEveryPortImpaired(benchmark::State& state) {
    CallWhileEveryPortBusy(state, true);
}
BENCHMARK(BM_CallWhileEveryPortBusy)
    ->Arg(16)
    ->Arg(256)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);
BENCHMARK(BM_CallWhileEveryPortImpaired)
    ->Arg(16)
    ->Arg(256)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// The daemon's own CPU time so far (user and system), from /proc.
std::optional<double> CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i < 14; ++i) fields >> field;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One call through the socket, its answer read whole; false when either
// failed.
bool CallThrough(int fd, const wire::CallRequest& request) {
    const std::vector<std::uint8_t> frame =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(request));
    if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
    std::vector<std::uint8_t> header(wire::kHeaderBytes);
    auto read_exactly = [fd](std::uint8_t* into, std::size_t size) {
        for (std::size_t got = 0; got < size;) {
            const ssize_t count = read(fd, into + got, size - got);
            if (count <= 0) return false;
            got += static_cast<std::size_t>(count);
        }
        return true;
    };
    if (!read_exactly(header.data(), header.size())) return false;
    const std::optional<wire::Header> decoded = wire::DecodeHeader(header);
    if (!decoded) return false;
    std::vector<std::uint8_t> payload(decoded->length);
    return read_exactly(payload.data(), payload.size());
}

// The daemon's arguments for the adapter of BoardsOfEight(ports), every
// channel at 115200.
std::vector<std::string> BoardsOfEightArgs(std::uint16_t ports) {
    std::vector<std::string> args = {"--channel", "rate=115200"};
    if (ports == 16) return args;
    for (std::uint16_t port = 0; port < ports; port += 8) {
        args.insert(args.end(), {"--board", "channels=8"});
    }
    for (std::uint16_t port = 0; port < ports / 2; port += 2) {
        args.insert(args.end(), {"--cable", std::to_string(port) + "," + std::to_string(port + 1)});
    }
    args.insert(args.end(),
                {"--loopback", std::to_string(ports / 2) + "-" + std::to_string(ports - 1)});
    return args;
}

// A connection to the daemon's socket; -1 when there is none.
int Connect(const rig::DaemonProcess& daemon) {
    const std::optional<sockaddr_un> address = wire::UnixAddress(daemon.SocketPath());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!daemon.ready() || !address || fd < 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// BM_CallAfterQuiet/<busy ports>/<quiet µs>: one daemon of 256 ports
// (BoardsOfEight) at 115200, of which the first <busy ports> are kept
// sending: each is given a full transmit buffer (0x0E, 4 KiB, as much as
// fits) and has its receive buffer emptied (0x0F) before the quiet starts,
// and again every 100 ms of calls, so that it sends all through the
// shorter quiets (a buffer lasts 355 ms) and for the first 355 ms of the
// 1 s one. Then nothing calls the daemon for <quiet µs>, and one call
// (0x03, status, on port 0, busy in both rows) is timed from its write to
// the end of its answer. `median_us` and `p90_us` are of those calls;
// `daemon_cores` is the daemon's CPU over the row's wall time.
void BM_CallAfterQuiet(benchmark::State& state) {
    const auto busy = static_cast<std::uint16_t>(state.range(0));
    const std::chrono::microseconds quiet{state.range(1)};
    constexpr std::uint16_t kPorts = 256;
    rig::DaemonProcess daemon(BoardsOfEightArgs(kPorts));
    const int fd = Connect(daemon);
    if (fd < 0) {
        state.SkipWithError("the daemon cannot be had");
        return;
    }
    constexpr std::uint16_t kBlock = 4096;
    constexpr std::uint16_t kSegment = 0x1000;
    wire::CallRequest write_block{.interrupt = 0x14, .program = "bench", .regs = {}, .windows = {}};
    write_block.regs.ax = 0x0E00;
    write_block.regs.cx = kBlock;
    write_block.regs.es = kSegment;
    write_block.windows.push_back(
        {.linear = kSegment * 16u, .bytes = std::vector<std::uint8_t>(kBlock, 'q')});
    wire::CallRequest read_block = write_block;
    read_block.regs.ax = 0x0F00;
    wire::CallRequest status{.interrupt = 0x14, .program = "bench", .regs = {}, .windows = {}};
    status.regs.ax = 0x0300;
    status.regs.dx = 0;
    constexpr std::chrono::milliseconds kTopUpEvery{100};
    std::optional<std::chrono::steady_clock::time_point> topped_up;
    std::vector<double> times_us;
    const std::optional<double> cpu_before = CpuSeconds(daemon.Pid());
    const auto wall_before = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!topped_up || std::chrono::steady_clock::now() - *topped_up >= kTopUpEvery ||
            quiet >= kTopUpEvery) {
            for (std::uint16_t port = 0; port < busy; ++port) {
                write_block.regs.dx = port;
                read_block.regs.dx = port;
                if (!CallThrough(fd, read_block) || !CallThrough(fd, write_block)) {
                    state.SkipWithError("a call failed");
                    close(fd);
                    return;
                }
            }
            topped_up = std::chrono::steady_clock::now();
        }
        if (quiet.count() > 0) std::this_thread::sleep_for(quiet);
        const auto start = std::chrono::steady_clock::now();
        const bool answered = CallThrough(fd, status);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!answered) {
            state.SkipWithError("a call failed");
            close(fd);
            return;
        }
        state.SetIterationTime(took.count());
        times_us.push_back(took.count() * 1e6);
    }
    const std::optional<double> cpu_after = CpuSeconds(daemon.Pid());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    close(fd);
    std::sort(times_us.begin(), times_us.end());
    if (!times_us.empty()) {
        state.counters["median_us"] = times_us[times_us.size() / 2];
        state.counters["p90_us"] = times_us[times_us.size() * 9 / 10];
    }
    if (cpu_before && cpu_after)
        state.counters["daemon_cores"] = (*cpu_after - *cpu_before) / wall.count();
}
BENCHMARK(BM_CallAfterQuiet)
    ->ArgNames({"busy", "quiet_us"})
    ->Args({1, 0})
    ->Args({256, 0})
    ->Args({1, 1000})
    ->Args({256, 1000})
    ->Args({1, 10000})
    ->Args({256, 10000})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(400);
BENCHMARK(BM_CallAfterQuiet)
    ->ArgNames({"busy", "quiet_us"})
    ->Args({1, 50000})
    ->Args({256, 50000})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(60);
BENCHMARK(BM_CallAfterQuiet)
    ->ArgNames({"busy", "quiet_us"})
    ->Args({1, 1000000})
    ->Args({256, 1000000})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(8);

// BM_DaemonCpuEveryPortBusy/<ports>: the real daemon with every port of a
// 16-port (the default) or a 256-port adapter (32 boards of 8, wired as
// BoardsOfEight) at 115200 baud, kept sending by one client that every
// 50 ms tops up each port's transmit buffer (0x0E, 4 KiB) and empties its
// receive buffer (0x0F), as programs busy on every port would. `daemon_cores`
// is the daemon's CPU time over the wall time of the run.
void DaemonCpuEveryPortBusy(benchmark::State& state, bool impaired) {
    const auto ports = static_cast<std::uint16_t>(state.range(0));
    std::vector<std::string> args = BoardsOfEightArgs(ports);
    if (impaired) {
        args.insert(args.end(), {"--impair", "0-" + std::to_string(ports - 1) + "=" + kImpairment});
    }
    rig::DaemonProcess daemon(args);
    const int fd = Connect(daemon);
    if (fd < 0) {
        state.SkipWithError("the daemon cannot be had");
        return;
    }
    constexpr std::uint16_t kBlock = 4096;
    constexpr std::uint16_t kSegment = 0x1000;  // the block at 1000:0000
    wire::CallRequest write_block{.interrupt = 0x14, .program = "bench", .regs = {}, .windows = {}};
    write_block.regs.ax = 0x0E00;
    write_block.regs.cx = kBlock;
    write_block.regs.es = kSegment;
    write_block.windows.push_back(
        {.linear = kSegment * 16u, .bytes = std::vector<std::uint8_t>(kBlock, 'z')});
    wire::CallRequest read_block = write_block;
    read_block.regs.ax = 0x0F00;
    constexpr std::chrono::milliseconds kRound{50};
    const std::optional<double> cpu_before = CpuSeconds(daemon.Pid());
    const auto wall_before = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto round_end = std::chrono::steady_clock::now() + kRound;
        for (std::uint16_t port = 0; port < ports; ++port) {
            write_block.regs.dx = port;
            read_block.regs.dx = port;
            if (!CallThrough(fd, write_block) || !CallThrough(fd, read_block)) {
                state.SkipWithError("a call failed");
                close(fd);
                return;
            }
        }
        std::this_thread::sleep_until(round_end);
    }
    const std::optional<double> cpu_after = CpuSeconds(daemon.Pid());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    close(fd);
    if (cpu_before && cpu_after)
        state.counters["daemon_cores"] = (*cpu_after - *cpu_before) / wall.count();
}
void BM_DaemonCpuEveryPortBusy(benchmark::State& state) {
    DaemonCpuEveryPortBusy(state, false);
}
void BM_DaemonCpuEveryPortImpaired(benchmark::State& state) {
    DaemonCpuEveryPortBusy(state, true);
}
BENCHMARK(BM_DaemonCpuEveryPortBusy)
    ->Arg(16)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100);
BENCHMARK(BM_DaemonCpuEveryPortImpaired)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100);

// BM_DaemonCpuEveryPairBusy/<pairs>: the real daemon with `pairs` pairs of
// two ptys at 115200 baud; every 50 ms each end A is given more than the
// line carries meanwhile (what its pty takes of 1 KiB) and each end B is
// emptied. `daemon_cores` as above.
void DaemonCpuEveryPairBusy(benchmark::State& state, bool impaired) {
    const auto pairs = static_cast<int>(state.range(0));
    const rig::TempDir dir;
    std::vector<std::string> args = {"--channel", "rate=115200"};
    // Joined by appending: g++ 12 at -O3 warns falsely of operator+ here.
    for (int k = 0; k < pairs; ++k) {
        std::string name = "p";
        name.append(std::to_string(k));
        std::string ends = name;
        std::string a = "a";
        std::string b = "b";
        a.append(std::to_string(k));
        b.append(std::to_string(k));
        ends.append("=pty:").append(dir.File(a)).append(",pty:").append(dir.File(b));
        args.push_back("--pair");
        args.push_back(ends);
        if (impaired) {
            std::string faults = "pair:";
            faults.append(name).append("=").append(kImpairment);
            args.push_back("--impair");
            args.push_back(faults);
        }
    }
    rig::DaemonProcess daemon(args);
    std::vector<portbios::UniqueFd> a_ends;
    std::vector<portbios::UniqueFd> b_ends;
    for (int k = 0; k < pairs && daemon.ready(); ++k) {
        for (auto* ends : {&a_ends, &b_ends}) {
            std::string file = ends == &a_ends ? "a" : "b";
            file.append(std::to_string(k));
            const std::string link = dir.File(file);
            ends->emplace_back(open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            if (!ends->back().valid()) {
                state.SkipWithError("a pair's end cannot be opened");
                return;
            }
        }
    }
    if (!daemon.ready()) {
        state.SkipWithError("the daemon cannot be had");
        return;
    }
    const std::vector<std::uint8_t> fill(1024, 'p');
    std::vector<std::uint8_t> taken(65536);
    std::uint64_t received = 0;
    constexpr std::chrono::milliseconds kRound{50};
    const std::optional<double> cpu_before = CpuSeconds(daemon.Pid());
    const auto wall_before = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto round_end = std::chrono::steady_clock::now() + kRound;
        for (int k = 0; k < pairs; ++k) {
            benchmark::DoNotOptimize(write(a_ends[k].get(), fill.data(), fill.size()));
            for (;;) {
                const ssize_t count = read(b_ends[k].get(), taken.data(), taken.size());
                if (count <= 0) break;
                received += static_cast<std::uint64_t>(count);
            }
        }
        std::this_thread::sleep_until(round_end);
    }
    const std::optional<double> cpu_after = CpuSeconds(daemon.Pid());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    if (cpu_before && cpu_after)
        state.counters["daemon_cores"] = (*cpu_after - *cpu_before) / wall.count();
    // What each pair carried, against the line's 11520 characters a second.
    state.counters["chars_per_s_per_pair"] = static_cast<double>(received) / pairs / wall.count();
}
void BM_DaemonCpuEveryPairBusy(benchmark::State& state) {
    DaemonCpuEveryPairBusy(state, false);
}
void BM_DaemonCpuEveryPairImpaired(benchmark::State& state) {
    DaemonCpuEveryPairBusy(state, true);
}
BENCHMARK(BM_DaemonCpuEveryPairBusy)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100);
BENCHMARK(BM_DaemonCpuEveryPairImpaired)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
