// The round trip of one CallPortBios (status of port 0, through the real
// daemon) against a bare Unix-socket round trip of the same sizes: another
// process, as the daemon is, that reads the request's bytes and writes the
// answer's. The ratio of the two is the cost of the codec, the dispatch, the
// adapter and the daemon's wait for many clients at once.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool ReadExactly(int fd, std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t count = read(fd, into + got, size - got);
        if (count <= 0) return false;
        got += static_cast<std::size_t>(count);
    }
    return true;
}

// The far end: answers each request until the socket closes.
[[noreturn]] void Echo(int fd, std::size_t ask_size, const std::vector<std::uint8_t>& answer) {
    std::vector<std::uint8_t> in(ask_size);
    while (ReadExactly(fd, in.data(), in.size())) {
        if (write(fd, answer.data(), answer.size()) < 0) break;
    }
    _exit(0);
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
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    pid_t echo = fork();
    if (echo == 0) {
        close(pair[0]);
        Echo(pair[1], ask.size(), answer);
    }
    close(pair[1]);
    std::vector<std::uint8_t> back(answer.size());
    for (auto _ : state) {
        if (write(pair[0], ask.data(), ask.size()) < 0 ||
            !ReadExactly(pair[0], back.data(), back.size())) {
            state.SkipWithError("the far end went away");
            break;
        }
        benchmark::DoNotOptimize(back.data());
    }
    close(pair[0]);
    waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_BareSocketRoundTrip);

}  // namespace

BENCHMARK_MAIN();
