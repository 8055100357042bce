// A program's start: svc0601 run to its end (its prompt answered at once,
// one call, its lines printed), against a minimal C++ program that makes one
// socket round trip of the same call and exits (minimal_round_trip), with
// the daemon running; and the same run when the program has to start the
// daemon first. The time to the first prompt alone is shown beside them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_daemon.h"
#include "bench/bench_spawn.h"

namespace {

void BM_Svc0601DaemonRunning(benchmark::State& state) {
    bench::Daemon daemon;
    for (auto _ : state) {
        if (bench::RunProgram(bench::BinPath("svc0601"), {}, "0\n", "/dev/null") != 0) {
            state.SkipWithError("svc0601 failed");
            return;
        }
    }
}
BENCHMARK(BM_Svc0601DaemonRunning)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MinimalRoundTrip(benchmark::State& state) {
    bench::Daemon daemon;
    for (auto _ : state) {
        if (bench::RunProgram(bench::BinPath("minimal_round_trip"), {}, "", "/dev/null") != 0) {
            state.SkipWithError("minimal_round_trip failed");
            return;
        }
    }
}
BENCHMARK(BM_MinimalRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From the spawn to "Enter DX : " on its output; then it is ended.
void BM_Svc0601ToFirstPrompt(benchmark::State& state) {
    bench::Daemon daemon;
    const std::string path = bench::BinPath("svc0601");
    for (auto _ : state) {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0) break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        std::string shown;
        char chunk[256];
        pollfd entry{out[0], POLLIN, 0};
        while (shown.find("Enter DX : ") == std::string::npos && poll(&entry, 1, 10000) == 1) {
            ssize_t count = read(out[0], chunk, sizeof chunk);
            if (count <= 0) break;
            shown.append(chunk, static_cast<std::size_t>(count));
        }
        state.PauseTiming();
        close(in[1]);  // end of input: it ends at once
        close(out[0]);
        waitpid(pid, nullptr, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Svc0601ToFirstPrompt)->Unit(benchmark::kMicrosecond)->UseRealTime();

// No daemon at the socket: the program starts one for its call. Each daemon
// it started is stopped (by the pid in its lock file) outside the timing.
void BM_Svc0601AutoStart(benchmark::State& state) {
    char pattern[] = "/tmp/portbios-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string socket = dir + "/s";
    setenv("PORTBIOS_SOCKET", socket.c_str(), 1);
    setenv("PORTBIOS_DAEMON", bench::BinPath("portbiosd").c_str(), 1);
    for (auto _ : state) {
        if (bench::RunProgram(bench::BinPath("svc0601"), {}, "0\n", "/dev/null") != 0) {
            state.SkipWithError("svc0601 failed");
            break;
        }
        state.PauseTiming();
        long pid = 0;
        std::ifstream(socket + ".lock") >> pid;
        if (pid > 0) {
            kill(static_cast<pid_t>(pid), SIGTERM);
            // Not our child: wait, bounded, until it has gone (or stays
            // only as a zombie for its parent).
            const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
            for (int waited_ms = 0; waited_ms < 5000; ++waited_ms) {
                std::string fields;
                std::getline(std::ifstream(stat), fields);
                const std::size_t end = fields.rfind(')');
                if (end == std::string::npos || fields.compare(end + 1, 3, " Z ") == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        state.ResumeTiming();
    }
    unsetenv("PORTBIOS_DAEMON");
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}
BENCHMARK(BM_Svc0601AutoStart)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
