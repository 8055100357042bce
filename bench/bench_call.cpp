// The round trip of one CallPortBios (status of port 0, through the real
// daemon) against a bare Unix-socket round trip of the same sizes: a thread
// that reads the request's bytes and writes the answer's. The ratio of the
// two is the cost of the codec, the dispatch and the adapter.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "bench/bench_daemon.h"
#include "harness/harness.h"
#include "portbios/protocol.h"

namespace wire = portbios::wire;

namespace {

// One daemon for the whole run: a program's link to it lasts as long as the
// process does.
bench::Daemon& SharedDaemon() {
    static bench::Daemon daemon;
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

void ReadExactly(int fd, std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t count = read(fd, into + got, size - got);
        if (count <= 0) return;
        got += static_cast<std::size_t>(count);
    }
}

void BM_BareSocketRoundTrip(benchmark::State& state) {
    wire::CallRequest request;
    request.program = "bench_call";
    request.regs.ax = 0x0300;
    const std::vector<std::uint8_t> ask =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(request));
    const std::vector<std::uint8_t> answer =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallReply({}));
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    std::thread echo([&] {
        std::vector<std::uint8_t> in(ask.size());
        for (;;) {
            ssize_t first = read(pair[1], in.data(), 1);
            if (first <= 0) return;
            ReadExactly(pair[1], in.data() + 1, in.size() - 1);
            if (write(pair[1], answer.data(), answer.size()) < 0) return;
        }
    });
    std::vector<std::uint8_t> back(answer.size());
    for (auto _ : state) {
        if (write(pair[0], ask.data(), ask.size()) < 0) break;
        ReadExactly(pair[0], back.data(), back.size());
        benchmark::DoNotOptimize(back.data());
    }
    close(pair[0]);
    echo.join();
    close(pair[1]);
}
BENCHMARK(BM_BareSocketRoundTrip);

}  // namespace

BENCHMARK_MAIN();
