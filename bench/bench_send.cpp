// svc01 in count mode, 65535 passes of one byte sent on a loopback-plugged
// port, its output to a file, against a minimal loop that writes the same
// bytes to a file in the same pieces (the programs' output is unbuffered:
// one write per printf). The ratio of the two is the cost of the 65535
// calls and of the program around them. A third loop writes the same pieces
// and makes a bare round trip of the call's size to another process each
// pass: the least that any program making one call per pass can take.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/bench_echo.h"
#include "bench/bench_spawn.h"
#include "tests/support/daemon_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr unsigned kPasses = 0xFFFF;

void BM_Svc01CountModeToAFile(benchmark::State& state) {
    rig::DaemonProcess daemon;
    const std::string output = daemon.Folder() + "/out";
    // Port 9, hex, a number of bytes: 0xFFFF copies of 0x41.
    const std::string input = "9\nhnffff\n41\n";
    for (auto _ : state) {
        if (!bench::RunProgram("svc01", daemon.ProgramOptions(), input, output)) {
            state.SkipWithError("svc01 failed");
            return;
        }
    }
    state.counters["passes"] = kPasses;
}
BENCHMARK(BM_Svc01CountModeToAFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The pass's three pieces as svc01 writes them, the port BIOS's answer fixed.
void WritePass(int fd) {
    char piece[64];
    const int a = std::snprintf(piece, sizeof piece, "\nEnter byte : ");
    [[maybe_unused]] ssize_t ignored = write(fd, piece, static_cast<std::size_t>(a));
    const int b = std::snprintf(piece, sizeof piece, "      Send - %02X ", 0x41);
    ignored = write(fd, piece, static_cast<std::size_t>(b));
    const int c = std::snprintf(piece, sizeof piece, "Return - AL : %02x   AH : %02X", 0x41, 0x60);
    ignored = write(fd, piece, static_cast<std::size_t>(c));
}

void BM_MinimalLoopToAFile(benchmark::State& state) {
    const rig::TempDir dir;
    const std::string path = dir.File("out");
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (unsigned pass = 0; pass < kPasses; ++pass) WritePass(fd);
        close(fd);
    }
}
BENCHMARK(BM_MinimalLoopToAFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_MinimalLoopWithARoundTripToAFile(benchmark::State& state) {
    bench::EchoPeer peer("svc01", {.ax = 0x0141, .ds = 0x2000, .es = 0x2000});
    const rig::TempDir dir;
    const std::string path = dir.File("out");
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (unsigned pass = 0; pass < kPasses; ++pass) {
            if (!peer.RoundTrip()) {
                state.SkipWithError("the far end went away");
                break;
            }
            WritePass(fd);
        }
        close(fd);
    }
}
BENCHMARK(BM_MinimalLoopWithARoundTripToAFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
