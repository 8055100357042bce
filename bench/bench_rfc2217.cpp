// A 4 KiB block through a network channel (ser2net serving a pty on
// loopback) against the same block through a pty bound directly (the tty
// channel): from the channel handing the bytes over to their arrival at the
// pty's far end. The ratio of the two is the cost of the network path.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "portbios/adapter/device_factory.h"
#include "tests/support/pty_pair.h"

extern char** environ;

namespace {

constexpr std::size_t kBlockBytes = 4096;

class BlockClient final : public portbios::DeviceClient {
public:
    std::optional<std::uint8_t> NextTransmitByte() override {
        if (left == 0) return std::nullopt;
        --left;
        return static_cast<std::uint8_t>('A' + left % 26);
    }
    void Received(std::uint8_t, std::uint8_t, portbios::TimePoint) override {}
    void BreakReceived(portbios::TimePoint) override {}
    void InputsChanged(portbios::ModemInputs, portbios::TimePoint) override {}
    std::size_t left = 0;
};

// Serves the device as the daemon would until it has connected or given
// up; whether it connected.
bool Connects(portbios::ChannelDevice& device) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        device.Advance(now);
        switch (device.Usable(now)) {
            case portbios::DeviceAnswer::Done:
                return true;
            case portbios::DeviceAnswer::Failed:
                return false;
            case portbios::DeviceAnswer::Pending:
                break;
        }
        const auto watch = device.Watch();
        if (!watch) return false;
        pollfd entry{watch->fd, static_cast<short>(POLLIN | (watch->want_write ? POLLOUT : 0)), 0};
        if (poll(&entry, 1, 10) > 0) device.OnReady(std::chrono::steady_clock::now());
    }
}

// Sends one block and serves the device until the far end has it all.
void SendBlock(portbios::ChannelDevice& device, BlockClient& client, int master) {
    client.left = kBlockBytes;
    device.TransmitReady();
    std::size_t arrived = 0;
    char chunk[8192];
    while (arrived < kBlockBytes) {
        std::vector<pollfd> fds{{master, POLLIN, 0}};
        if (const auto watch = device.Watch()) {
            fds.push_back(
                {watch->fd, static_cast<short>(POLLIN | (watch->want_write ? POLLOUT : 0)), 0});
        }
        poll(fds.data(), fds.size(), 100);
        if (fds.size() > 1 && fds[1].revents != 0) device.OnReady(std::chrono::steady_clock::now());
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n > 0) arrived += static_cast<std::size_t>(n);
    }
}

void BM_BlockThroughTtyChannel(benchmark::State& state) {
    rig::PtyPair pty({.raw = false});
    BlockClient client;
    auto device = portbios::MakeBoundDevice({.port = 0, .target = pty.path()}, client);
    device->ApplySettings({});
    for (auto _ : state) SendBlock(*device, client, pty.master());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_BlockThroughTtyChannel)->UseRealTime();

void BM_BlockThroughNetworkChannel(benchmark::State& state) {
    rig::PtyPair pty({.raw = false});
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string config = "/tmp/bench_rfc2217_" + std::to_string(getpid()) + ".yaml";
    std::ofstream(config) << "connection: &bench\n  accepter: telnet(rfc2217),tcp,127.0.0.1,"
                          << port << "\n  connector: serialdev," << pty.path()
                          << ",9600n81,local\n";
    // ser2net deletes its pid file when it ends: the file must be its own,
    // never a shared path such as /dev/null.
    const std::string pid_file = "/tmp/bench_rfc2217_" + std::to_string(getpid()) + ".pid";
    const char* argv[] = {"ser2net",        "-n",   "-u", "-c", config.c_str(), "-P",
                          pid_file.c_str(), nullptr};
    pid_t server = -1;
    if (posix_spawn(&server, "/usr/sbin/ser2net", nullptr, nullptr, const_cast<char**>(argv),
                    environ) != 0) {
        state.SkipWithError("ser2net is not installed");
        return;
    }
    BlockClient client;
    std::unique_ptr<portbios::ChannelDevice> device;
    for (int tries = 0; tries < 200 && !device; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto candidate =
            portbios::MakeBoundDevice({.port = 0, .target = "rfc2217://127.0.0.1:" + port}, client);
        if (Connects(*candidate)) device = std::move(candidate);
    }
    if (device) {
        for (auto _ : state) SendBlock(*device, client, pty.master());
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
    } else {
        state.SkipWithError("ser2net does not answer");
    }
    device.reset();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    unlink(config.c_str());
    unlink(pid_file.c_str());
}
BENCHMARK(BM_BlockThroughNetworkChannel)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
