// The daemon with a crowd: the call's round trip with many clients connected
// and idle against one alone, the daemon's memory for each connected client,
// and a crowd of clients calling all at once, every call answered.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "portbios/wire/client.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon_process.h"

namespace wire = portbios::wire;

namespace {

// One daemon for the whole run, found by the program's link through
// PORTBIOS_SOCKET.
rig::DaemonProcess& SharedDaemon() {
    static rig::DaemonProcess daemon;
    static const bool found = setenv("PORTBIOS_SOCKET", daemon.SocketPath().c_str(), 1) == 0;
    (void)found;
    return daemon;
}

// The resident memory of the process `pid`, in KiB.
long ResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

// `count` connections to the daemon, each admitted by one call answered.
std::vector<portbios::UniqueFd> Connected(const std::string& socket, int count) {
    wire::CallRequest status;
    status.regs.ax = 0x0300;
    const std::vector<std::uint8_t> request =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(status));
    std::vector<portbios::UniqueFd> clients;
    for (int i = 0; i < count; ++i) {
        wire::DaemonConnection connection =
            wire::ConnectToDaemon(socket, std::chrono::milliseconds(0));
        if (!connection.connected()) break;
        wire::ReceivedFrame answer;
        if (!wire::SendAll(connection.fd.get(), request).ok() ||
            !wire::ReceiveFrame(connection.fd.get(), answer).ok()) {
            break;
        }
        clients.push_back(std::move(connection.fd));
    }
    return clients;
}

// A CallPortBios (status of port 0) with `idle` other clients connected
// and silent. Goal: with 1000 idle, at most 1.25 times the time with none.
// `daemon_kib`: the daemon's resident memory (the two rows' difference, run
// in this order in one process, is what the idle clients cost it).
void BM_CallWithIdleClients(benchmark::State& state) {
    const rig::DaemonProcess& daemon = SharedDaemon();
    REGS regs{};
    regs.h.ah = 0x03;
    CallPortBios(regs);  // connected before the count starts
    const int idle = static_cast<int>(state.range(0));
    std::vector<portbios::UniqueFd> clients = Connected(daemon.SocketPath(), idle);
    if (static_cast<int>(clients.size()) != idle) {
        state.SkipWithError("the daemon did not take every idle client");
        return;
    }
    for (auto _ : state) {
        regs.h.ah = 0x03;
        regs.x.dx = 0;
        CallPortBios(regs);
        benchmark::DoNotOptimize(regs);
    }
    state.counters["daemon_kib"] = static_cast<double>(ResidentKib(daemon.Pid()));
}
BENCHMARK(BM_CallWithIdleClients)->Arg(0)->Arg(1000);

// `clients` connections at once, each making `calls` calls one after the
// other: the time until every one is answered. `unanswered` must be 0;
// `daemon_kib` and `daemon_fds` are the daemon's when the crowd is done.
void BM_CrowdCallingAtOnce(benchmark::State& state) {
    const rig::DaemonProcess& daemon = SharedDaemon();
    const int clients = static_cast<int>(state.range(0));
    const int calls = static_cast<int>(state.range(1));
    wire::CallRequest status;
    status.regs.ax = 0x0300;
    const std::vector<std::uint8_t> request =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(status));
    std::atomic<long> unanswered{0};
    for (auto _ : state) {
        std::vector<std::thread> crowd;
        for (int i = 0; i < clients; ++i) {
            crowd.emplace_back([&] {
                wire::DaemonConnection connection =
                    wire::ConnectToDaemon(daemon.SocketPath(), std::chrono::milliseconds(0));
                wire::ReceivedFrame answer;
                for (int call = 0; call < calls; ++call) {
                    if (!connection.connected() ||
                        !wire::SendAll(connection.fd.get(), request).ok() ||
                        !wire::ReceiveFrame(connection.fd.get(), answer).ok() ||
                        answer.header.status != wire::Status::Ok) {
                        unanswered += calls - call;
                        return;
                    }
                }
            });
        }
        for (std::thread& client : crowd) client.join();
    }
    state.counters["unanswered"] = static_cast<double>(unanswered.load());
    state.counters["calls_per_s"] = benchmark::Counter(
        static_cast<double>(clients) * calls * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["daemon_kib"] = static_cast<double>(ResidentKib(daemon.Pid()));
}
BENCHMARK(BM_CrowdCallingAtOnce)
    ->Args({1000, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
