// A program's start: svc0601 run to its end (its prompt answered at once,
// one call, its lines printed), against a minimal C++ program that makes one
// socket round trip of the same call and exits (minimal_round_trip), with
// the daemon running; and the same run when the program has to start the
// daemon first. The time to the first prompt alone is shown beside them,
// with the daemon running and with none at the socket.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "bench/bench_spawn.h"
#include "tests/support/daemon_process.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"

namespace {

void BM_Svc0601DaemonRunning(benchmark::State& state) {
    rig::DaemonProcess daemon;
    for (auto _ : state) {
        if (!bench::RunProgram("svc0601", daemon.ProgramOptions(), "0\n", "/dev/null")) {
            state.SkipWithError("svc0601 failed");
            return;
        }
    }
}
BENCHMARK(BM_Svc0601DaemonRunning)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MinimalRoundTrip(benchmark::State& state) {
    rig::DaemonProcess daemon;
    for (auto _ : state) {
        if (!bench::RunProgram("minimal_round_trip", daemon.ProgramOptions(), "", "/dev/null")) {
            state.SkipWithError("minimal_round_trip failed");
            return;
        }
    }
}
BENCHMARK(BM_MinimalRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From the spawn to "Enter DX : " on its output; then it is ended (its
// input closed: it makes its call with DX 0 and exits), and `after` runs,
// both outside the timing.
template <typename After>
void TimeToFirstPrompt(benchmark::State& state, const rig::RunOptions& options, After after) {
    rig::SpawnRequest launch;
    launch.path = rig::ProgramPath("svc0601");
    launch.env = rig::ProgramEnvironment(options);
    for (auto _ : state) {
        int out[2];
        int in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) break;
        launch.stdin_fd = in[0];
        launch.stdout_fd = out[1];
        std::string error;
        const std::optional<pid_t> pid = rig::Spawn(launch, error);
        close(in[0]);
        close(out[1]);
        std::string shown;
        char chunk[256];
        pollfd entry{out[0], POLLIN, 0};
        while (pid && shown.find("Enter DX : ") == std::string::npos &&
               poll(&entry, 1, rig::kWaitBoundMs) == 1) {
            ssize_t count = read(out[0], chunk, sizeof chunk);
            if (count <= 0) break;
            shown.append(chunk, static_cast<std::size_t>(count));
        }
        state.PauseTiming();
        close(in[1]);  // end of input: it ends at once
        close(out[0]);
        if (pid && !rig::WaitForChild(*pid, rig::kWaitBoundMs)) rig::StopChild(*pid);
        after();
        state.ResumeTiming();
        if (!pid) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

void BM_Svc0601ToFirstPrompt(benchmark::State& state) {
    rig::DaemonProcess daemon;
    TimeToFirstPrompt(state, daemon.ProgramOptions(), [] {});
}
BENCHMARK(BM_Svc0601ToFirstPrompt)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same with no daemon at the socket: the program needs one only for its
// call, after the prompt. The daemon its call started is stopped after each.
void BM_Svc0601ToFirstPromptNoDaemon(benchmark::State& state) {
    const rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("s");
    options.daemon_path = rig::DaemonPath();
    TimeToFirstPrompt(state, options, [&options] {
        if (const std::optional<pid_t> pid = rig::DaemonPidAt(options.socket_path)) {
            rig::StopForeignProcess(*pid);
        }
    });
}
BENCHMARK(BM_Svc0601ToFirstPromptNoDaemon)->Unit(benchmark::kMicrosecond)->UseRealTime();

// No daemon at the socket: the program starts one for its call. Each daemon
// it started is stopped (by the pid in its lock file) outside the timing.
void BM_Svc0601AutoStart(benchmark::State& state) {
    const rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("s");
    options.daemon_path = rig::DaemonPath();
    for (auto _ : state) {
        if (!bench::RunProgram("svc0601", options, "0\n", "/dev/null")) {
            state.SkipWithError("svc0601 failed");
            break;
        }
        state.PauseTiming();
        if (const std::optional<pid_t> pid = rig::DaemonPidAt(options.socket_path)) {
            rig::StopForeignProcess(*pid);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Svc0601AutoStart)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
