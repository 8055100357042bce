// The round trip of one CallPortBios (status of port 0, through the real
// daemon) against a bare Unix-socket round trip of the same sizes: another
// process, as the daemon is, that reads the request's bytes and writes the
// answer's. The ratio of the two is the cost of the codec, the dispatch, the
// adapter and the daemon's wait for many clients at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_echo.h"
#include "harness/harness.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon_process.h"

namespace wire = portbios::wire;

namespace {

// The adapter's ports: 16, the default adapter, or (--ports=N) boards of 8
// to make N, wired as bench_line's: the first half cabled in pairs, the
// second half on loopback plugs. All idle: the call on port 0 should cost
// the same however many there are.
int g_ports = 16;

std::vector<std::string> DaemonArgs() {
    std::vector<std::string> args;
    if (g_ports == 16) return args;
    for (int port = 0; port < g_ports; port += 8)
        args.insert(args.end(), {"--board", "channels=8"});
    for (int port = 0; port < g_ports / 2; port += 2) {
        args.insert(args.end(), {"--cable", std::to_string(port) + "," + std::to_string(port + 1)});
    }
    args.insert(args.end(),
                {"--loopback", std::to_string(g_ports / 2) + "-" + std::to_string(g_ports - 1)});
    return args;
}

// One daemon for the whole run: a program's link to it lasts as long as the
// process does, and finds it through PORTBIOS_SOCKET.
rig::DaemonProcess& SharedDaemon() {
    static rig::DaemonProcess daemon(DaemonArgs());
    static const bool found = setenv("PORTBIOS_SOCKET", daemon.SocketPath().c_str(), 1) == 0;
    (void)found;
    return daemon;
}

// How often a process has been switched out so far, voluntarily (to wait)
// or not (for another to run).
long Switches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            const std::string_view name(field);
            if (line.starts_with(name)) total += std::stol(line.substr(name.size()));
        }
    }
    return total;
}

// `switches_near` and `switches_far`: per round trip, how often the caller
// and the far end were switched out.
class SwitchCount {
public:
    SwitchCount(pid_t far)
        : far_(far), near_before_(Switches(getpid())), far_before_(Switches(far)) {}
    void Report(benchmark::State& state) const {
        const double trips = static_cast<double>(state.iterations());
        if (trips == 0) return;
        state.counters["switches_near"] =
            static_cast<double>(Switches(getpid()) - near_before_) / trips;
        state.counters["switches_far"] = static_cast<double>(Switches(far_) - far_before_) / trips;
    }

private:
    pid_t far_;
    long near_before_;
    long far_before_;
};

void BM_CallPortBios(benchmark::State& state) {
    const rig::DaemonProcess& daemon = SharedDaemon();
    REGS regs{};
    regs.h.ah = 0x03;
    CallPortBios(regs);  // connected before the count starts
    const SwitchCount switches(daemon.Pid());
    for (auto _ : state) {
        regs.h.ah = 0x03;
        regs.x.dx = 0;
        CallPortBios(regs);
        benchmark::DoNotOptimize(regs);
    }
    switches.Report(state);
}
BENCHMARK(BM_CallPortBios);

// One bare far end for the whole run too, started and connected when it is
// first used as the daemon is: both sides of the ratio keep their process,
// its connection and its place in the scheduler from one repetition to the
// next, so that neither pays a fresh start the other does not.
bench::EchoPeer& SharedPeer() {
    static bench::EchoPeer peer("bench_call", wire::CpuRegisters{.ax = 0x0300});
    return peer;
}

void BM_BareSocketRoundTrip(benchmark::State& state) {
    bench::EchoPeer& peer = SharedPeer();
    if (!peer.ok()) {
        state.SkipWithError("no far end");
        return;
    }
    const SwitchCount switches(peer.pid());
    for (auto _ : state) {
        if (!peer.RoundTrip()) {
            state.SkipWithError("the far end went away");
            break;
        }
    }
    switches.Report(state);
}
BENCHMARK(BM_BareSocketRoundTrip);

}  // namespace

int main(int argc, char** argv) {
    // --ports=N is this benchmark's own; the rest are Google Benchmark's.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (i > 0 && arg.starts_with("--ports=")) {
            g_ports = std::atoi(argv[i] + std::strlen("--ports="));
            if (g_ports < 8 || g_ports % 8 != 0) {
                std::fprintf(stderr, "bench_call: --ports takes a multiple of 8\n");
                return 2;
            }
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
