// Blocks of the size svc0e and svc0f move, through a channel bound to a
// pseudo-terminal, against the same bytes written and read on the pty
// directly (the most the kernel's tty layer allows here). The port BIOS path
// is the adapter as the daemon runs it: the function call (0x0E or 0x0F on a
// program's buffer), the channel, the tty device, the descriptor served as
// the daemon's loop serves it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/farmem.h"
#include "platform/dos/interrupt.h"
#include "portbios/adapter/adapter.h"
#include "portbios/config/adapter_config.h"
#include "portbios/config/targets.h"
#include "portbios/loop/event_loop.h"
#include "portbios/wire/far_address.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon_process.h"
#include "tests/support/pty_pair.h"

namespace {

constexpr std::uint16_t kPort = 8;
constexpr std::uint16_t kBufferSegment = 0x1000;
constexpr std::uint32_t kBufferLinear = portbios::wire::LinearAddress(kBufferSegment, 0);

// Raw, and both ends block as a program's reads and writes do.
rig::PtyOptions Raw() {
    return {.raw = true, .master_blocks = true};
}

void ReadExactly(int fd, std::vector<std::uint8_t>& into) {
    std::size_t got = 0;
    while (got < into.size()) {
        const ssize_t n = read(fd, into.data() + got, into.size() - got);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> Block(std::size_t bytes) {
    std::vector<std::uint8_t> block(bytes);
    for (std::size_t i = 0; i < bytes; ++i) block[i] = static_cast<std::uint8_t>(i);
    return block;
}

// The adapter with kPort bound to the pty's slave, served as the daemon does.
class BoundAdapter {
public:
    explicit BoundAdapter(const std::string& path) {
        portbios::AdapterConfig config = portbios::DefaultAdapterConfig();
        std::erase(config.loopback_plugs, kPort);
        config.bindings.push_back({.port = kPort, .target = *portbios::ParseDeviceTarget(path)});
        adapter_ = std::make_unique<portbios::Adapter>(config, loop_);
    }

    portbios::wire::CallReply Call(std::uint16_t ax, std::uint16_t cx,
                                   std::vector<std::uint8_t> buffer) {
        portbios::wire::CallRequest request{
            .interrupt = 0x14,
            .program = "bench",
            .regs = {.ax = ax, .bx = 0, .cx = cx, .dx = kPort, .es = kBufferSegment},
            .windows = {{.linear = kBufferLinear, .bytes = std::move(buffer)}}};
        const auto now = std::chrono::steady_clock::now();
        portbios::CallState call{now};
        return *adapter_->Serve(request, call, now).reply;
    }

    // One turn of the daemon's loop, its wait ending within `timeout_ms`.
    void ServeOnce(int timeout_ms) {
        portbios::Timer look(loop_, [](portbios::TimePoint) {});
        look.At(loop_.ReadClock() + std::chrono::milliseconds(timeout_ms));
        loop_.RunOnce();
    }

private:
    portbios::EventLoop loop_;
    std::unique_ptr<portbios::Adapter> adapter_;
};

void BM_TtyDirectWrite(benchmark::State& state) {
    rig::PtyPair pty(Raw());
    const std::vector<std::uint8_t> block = Block(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> got(block.size());
    for (auto _ : state) {
        WriteAll(pty.slave(), block);
        ReadExactly(pty.master(), got);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

void BM_TtyPortBiosWrite(benchmark::State& state) {
    rig::PtyPair pty(Raw());
    BoundAdapter adapter(pty.path());
    const std::vector<std::uint8_t> block = Block(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> got(block.size());
    for (auto _ : state) {
        adapter.Call(0x0E00, static_cast<std::uint16_t>(block.size()), block);
        ReadExactly(pty.master(), got);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

void BM_TtyDirectRead(benchmark::State& state) {
    rig::PtyPair pty(Raw());
    const std::vector<std::uint8_t> block = Block(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> got(block.size());
    for (auto _ : state) {
        WriteAll(pty.master(), block);
        ReadExactly(pty.slave(), got);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

void BM_TtyPortBiosRead(benchmark::State& state) {
    rig::PtyPair pty(Raw());
    BoundAdapter adapter(pty.path());
    const std::vector<std::uint8_t> block = Block(static_cast<std::size_t>(state.range(0)));
    const auto room = static_cast<std::uint16_t>(block.size());
    std::int64_t rounds = 0;
    for (auto _ : state) {
        WriteAll(pty.master(), block);
        std::size_t got = 0;
        while (got < block.size()) {
            adapter.ServeOnce(100);
            got += adapter.Call(0x0F00, room, std::vector<std::uint8_t>(room)).regs.ax;
            ++rounds;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
    // Rounds of the daemon's loop a block takes: the pty hands it over in
    // pieces, each woken, read and called for.
    state.counters["rounds"] =
        benchmark::Counter(static_cast<double>(rounds), benchmark::Counter::kAvgIterations);
}

// A block as svc0e hands it over, end to end: its own buffer (20 KiB, the
// block at its start, recorded as the program records it), the 0x0E call
// through the program's link to a real daemon whose port is bound to a pty,
// until the pty's master has read the whole block. Against it,
// BM_TtyDirectWrite: the same block written on the pty's slave and read from
// its master by the same thread. One daemon and one pty serve every run of
// the row: the first starts them and they end with the program.
void BM_TtyThroughDaemonWrite(benchmark::State& state) {
    static rig::PtyPair pty({.raw = true, .master_blocks = true, .close_on_exec = true});
    static rig::DaemonProcess daemon({"--bind", std::to_string(kPort) + "=" + pty.path()});
    if (!daemon.ready()) {
        state.SkipWithError(daemon.StartError().c_str());
        return;
    }
    setenv("PORTBIOS_SOCKET", daemon.SocketPath().c_str(), 1);
    constexpr std::size_t kBufferBytes = 0x5000;  // svc0e's
    static unsigned char buffer[kBufferBytes];
    for (std::size_t i = 0; i < kBufferBytes; ++i)
        buffer[i] = static_cast<unsigned char>(i % 95 + 32);
    const auto count = static_cast<std::uint16_t>(state.range(0));
    std::vector<std::uint8_t> got(count);
    for (auto _ : state) {
        REGPACK regs{};
        regs.r_ax = 0x0E00;
        regs.r_cx = count;
        regs.r_dx = kPort;
        regs.r_es = dos::FP_SEG(buffer);
        regs.r_bx = dos::FP_OFF(buffer);
        dos::intr(0x14, &regs);
        if (regs.r_ax != count) {
            state.SkipWithError("the port took less than the block");
            return;
        }
        ReadExactly(pty.master(), got);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

BENCHMARK(BM_TtyDirectWrite)->Arg(64)->Arg(4096);
BENCHMARK(BM_TtyThroughDaemonWrite)->Arg(4096)->UseRealTime();
BENCHMARK(BM_TtyPortBiosWrite)->Arg(64)->Arg(4096);
BENCHMARK(BM_TtyDirectRead)->Arg(64)->Arg(4096);
BENCHMARK(BM_TtyPortBiosRead)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
