// The daemon's memory: resident set just after it is ready, and with all 16
// channels of the default adapter holding full buffers (receive 4096 bytes
// each, delivered at 115200 baud, and transmit 4096 bytes each, held back by
// a transmit pause). Read from /proc/PID/status (VmRSS, VmHWM) and shown as
// counters in KiB; the time column means nothing here.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "portbios/wire/far_address.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "portbios/wire/unix_address.h"
#include "tests/support/daemon_process.h"

namespace wire = portbios::wire;

namespace {

constexpr int kPorts = 16;
constexpr std::uint16_t kBufferBytes = 4096;
constexpr std::uint16_t kSegment = 0x2000;

// VmRSS or VmHWM of `pid`, in KiB.
double StatusKib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

class Client {
public:
    explicit Client(const std::string& path) {
        const std::optional<sockaddr_un> address = wire::UnixAddress(path);
        if (!address) return;
        fd_.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(fd_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
            0) {
            fd_.Reset();
        }
    }
    // AX of the answer; `block` is handed at ES:BX when given.
    std::optional<std::uint16_t> Call(wire::CpuRegisters regs, const wire::MemoryWindow* block) {
        wire::CallRequest request;
        request.program = "bench_memory";
        request.regs = regs;
        if (block) request.windows.push_back(*block);
        if (!fd_.valid() ||
            !wire::SendAll(fd_.get(), wire::Frame(wire::Kind::Call, wire::Status::Ok,
                                                  wire::EncodeCallRequest(request)))
                 .ok()) {
            return std::nullopt;
        }
        wire::ReceivedFrame frame;
        if (!wire::ReceiveFrame(fd_.get(), frame).ok()) return std::nullopt;
        std::optional<wire::CallReply> reply = wire::DecodeCallReply(frame.payload);
        if (!reply) return std::nullopt;
        return reply->regs.ax;
    }

private:
    portbios::UniqueFd fd_;
};

wire::CpuRegisters On(int port, std::uint16_t ax) {
    wire::CpuRegisters regs;
    regs.ax = ax;
    regs.dx = static_cast<std::uint16_t>(port);
    return regs;
}

bool WriteBlock(Client& client, int port) {
    wire::MemoryWindow block{wire::LinearAddress(kSegment, 0),
                             std::vector<std::uint8_t>(kBufferBytes, 'M')};
    wire::CpuRegisters regs = On(port, 0x0E00);
    regs.es = kSegment;
    regs.bx = 0;
    regs.cx = kBufferBytes;
    return client.Call(regs, &block) == kBufferBytes;
}

bool FillEveryBuffer(Client& client) {
    for (int port = 0; port < kPorts; ++port) {
        wire::CpuRegisters line = On(port, 0x0400);
        line.cx = 0x030C;  // 8 data bits, 115200 baud; no parity, one stop bit
        if (!client.Call(line, nullptr) || !WriteBlock(client, port)) return false;
    }
    // Every port's block reaches the port it is cabled or plugged to.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int port = 0; port < kPorts; ++port) {
        while (client.Call(On(port, 0x0A00), nullptr) != kBufferBytes) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (int port = 0; port < kPorts; ++port) {
        if (!client.Call(On(port, 0x1700), nullptr) || !WriteBlock(client, port)) return false;
    }
    return true;
}

void BM_DaemonMemorySixteenFullChannels(benchmark::State& state) {
    for (auto _ : state) {
        rig::DaemonProcess daemon;
        const double idle_kib = StatusKib(daemon.Pid(), "VmRSS");
        Client client(daemon.SocketPath());
        if (!FillEveryBuffer(client)) {
            state.SkipWithError("the buffers could not be filled");
            return;
        }
        state.counters["idle_rss_kib"] = idle_kib;
        state.counters["full_rss_kib"] = StatusKib(daemon.Pid(), "VmRSS");
        state.counters["peak_kib"] = StatusKib(daemon.Pid(), "VmHWM");
    }
}
BENCHMARK(BM_DaemonMemorySixteenFullChannels)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
