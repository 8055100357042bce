// The round trip of one CallPortBios (status of port 0, through the real
// daemon) against a bare Unix-socket round trip of the same sizes: another
// process, as the daemon is, that reads the request's bytes and writes the
// answer's. The ratio of the two is the cost of the codec, the dispatch, the
// adapter and the daemon's wait for many clients at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "bench/bench_echo.h"
#include "harness/harness.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon_process.h"

namespace wire = portbios::wire;

namespace {

// One daemon for the whole run: a program's link to it lasts as long as the
// process does, and finds it through PORTBIOS_SOCKET.
rig::DaemonProcess& SharedDaemon() {
    static rig::DaemonProcess daemon;
    static const bool found = setenv("PORTBIOS_SOCKET", daemon.SocketPath().c_str(), 1) == 0;
    (void)found;
    return daemon;
}

void BM_CallPortBios(benchmark::State& state) {
    SharedDaemon();
    REGS regs{};
    for (auto _ : state) {
        regs.h.ah = 0x03;
        regs.x.dx = 0;
        CallPortBios(regs);
        benchmark::DoNotOptimize(regs);
    }
}
BENCHMARK(BM_CallPortBios);

void BM_BareSocketRoundTrip(benchmark::State& state) {
    bench::EchoPeer peer("bench_call", wire::CpuRegisters{.ax = 0x0300});
    if (!peer.ok()) {
        state.SkipWithError("no far end");
        return;
    }
    for (auto _ : state) {
        if (!peer.RoundTrip()) {
            state.SkipWithError("the far end went away");
            break;
        }
    }
}
BENCHMARK(BM_BareSocketRoundTrip);

}  // namespace

BENCHMARK_MAIN();
