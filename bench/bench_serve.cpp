// A port served over RFC 2217 at 115200 8N1: a block svc0e queues on port 0
// reaches pyserial's RFC 2217 client at the line's rate. The figure is the
// rate measured at the client, from the first character to the last,
// against the nominal 115200 (goal: within 1 percent).
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "bench/bench_spawn.h"
#include "tests/support/daemon_process.h"
#include "tests/support/serve_client.h"

namespace {

constexpr unsigned kBytes = 0x4000;  // 16 KiB, the transmit buffer: 1.4 s of line at 115200
constexpr double kNominalBaud = 115200.0;

void BM_ServedPortAt115200(benchmark::State& state) {
    if (!rig::PySerial::Available()) {
        state.SkipWithError("pyserial (python3-serial) is not installed");
        return;
    }
    const std::uint16_t tcp_port = rig::FreeTcpPort();
    rig::DaemonProcess daemon({"--board", "channels=1", "--channel",
                               "rate=115200,transmit_buffer=16384", "--serve",
                               "0=rfc2217://127.0.0.1:" + std::to_string(tcp_port)});
    if (!daemon.ready()) {
        state.SkipWithError(daemon.StartError().c_str());
        return;
    }
    rig::PySerial client("rfc2217://127.0.0.1:" + std::to_string(tcp_port));
    if (client.Ask("open 115200 8 N 1") != std::optional<std::string>("ok")) {
        state.SkipWithError("pyserial could not open the served port");
        return;
    }
    double worst_off = 0;
    for (auto _ : state) {
        client.Send("read " + std::to_string(kBytes) + " 30");
        char count[8];
        std::snprintf(count, sizeof count, "%X", kBytes);
        if (!bench::RunProgram("svc0e", daemon.ProgramOptions(),
                               "0\nan" + std::string(count) + "\nr", "/dev/null")) {
            state.SkipWithError("svc0e failed");
            return;
        }
        const std::optional<std::string> answer = client.Answer(std::chrono::seconds(40));
        if (!answer) {
            state.SkipWithError("the block did not arrive");
            return;
        }
        std::istringstream words(*answer);
        std::string hex;
        double elapsed_s = 0;
        words >> hex >> elapsed_s;
        if (hex.size() != 2 * kBytes || elapsed_s <= 0) {
            state.SkipWithError(
                ("the block arrived short: " + std::to_string(hex.size() / 2) + " bytes").c_str());
            return;
        }
        // Ten bits a character, from the first character's end to the last's.
        const double baud = (kBytes - 1) * 10.0 / elapsed_s;
        state.SetIterationTime(elapsed_s);
        state.counters["baud"] = baud;
        worst_off = std::max(worst_off, std::fabs(baud - kNominalBaud) / kNominalBaud);
    }
    state.counters["worst_off_percent"] = 100.0 * worst_off;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_ServedPortAt115200)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
