// A 4 KiB block through a network channel (ser2net serving a pty on
// loopback) against the same block through a pty bound directly (the tty
// channel), and against a bare Telnet client writing the same bytes through
// the same ser2net to the same pty: from the bytes being handed over to
// their arrival at the pty's far end. Network against tty is the cost of the
// network path; bare client against network is what the channel's device
// adds to it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "portbios/adapter/device_factory.h"
#include "portbios/config/targets.h"
#include "tests/support/pty_pair.h"
#include "tests/support/serve_client.h"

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
    // As the channel does: a block at one call's cost.
    std::size_t NextTransmitBlock(std::span<std::uint8_t> into) override {
        std::size_t taken = 0;
        for (; taken < into.size() && left > 0; ++taken) {
            --left;
            into[taken] = static_cast<std::uint8_t>('A' + left % 26);
        }
        return taken;
    }
    void Received(std::uint8_t, std::uint8_t, portbios::TimePoint) override {}
    void BreakReceived(portbios::TimePoint) override {}
    void InputsChanged(portbios::ModemInputs, portbios::TimePoint) override {}
    std::size_t left = 0;
};

// The loop the devices are in, as a daemon's are in its.
portbios::EventLoop& Loop() {
    static portbios::EventLoop loop;
    return loop;
}

// Serves the device by the loop until it has connected or given up;
// whether it connected.
bool Connects(portbios::ChannelDevice& device) {
    for (;;) {
        switch (device.Usable(Loop().now())) {
            case portbios::Outcome::Done:
                return true;
            case portbios::Outcome::Failed:
                return false;
            case portbios::Outcome::Pending:
                break;
        }
        portbios::Timer look(Loop(), [](portbios::TimePoint) {});
        look.At(Loop().ReadClock() + std::chrono::milliseconds(10));
        Loop().RunOnce();
    }
}

// Sends one block and serves the device by the loop until the far end,
// read in the same loop, has it all.
void SendBlock(portbios::ChannelDevice& device, BlockClient& client, int master) {
    client.left = kBlockBytes;
    std::size_t arrived = 0;
    Loop().Add(master, {.read = true, .write = false},
               [master, &arrived](portbios::IoReady, portbios::TimePoint) {
                   char chunk[8192];
                   const ssize_t n = read(master, chunk, sizeof chunk);
                   if (n > 0) arrived += static_cast<std::size_t>(n);
               });
    device.TransmitReady();
    while (arrived < kBlockBytes) Loop().RunOnce();
    Loop().Remove(master);
}

void BM_BlockThroughTtyChannel(benchmark::State& state) {
    rig::PtyPair pty({.raw = false});
    BlockClient client;
    auto device = portbios::MakeBoundDevice(
        {.port = 0, .target = *portbios::ParseDeviceTarget(pty.path())}, client, Loop());
    device->ApplySettings({});
    for (auto _ : state) SendBlock(*device, client, pty.master());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_BlockThroughTtyChannel)->UseRealTime();

// One ser2net serving one pty on a loopback port, shared by every row that
// goes through it and started by the first: the network rows are measured
// against the same server and the same line. It ends with the program.
class Ser2net {
public:
    static Ser2net& Shared() {
        static Ser2net server;
        return server;
    }
    ~Ser2net() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        unlink(config_.c_str());
        unlink(pid_file_.c_str());
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& port() const { return port_; }
    int master() const { return pty_.master(); }

private:
    Ser2net() : pty_({.raw = false}) {
        port_ = std::to_string(rig::FreeTcpPort());
        config_ = "/tmp/bench_rfc2217_" + std::to_string(getpid()) + ".yaml";
        std::ofstream(config_) << "connection: &bench\n  accepter: telnet(rfc2217),tcp,127.0.0.1,"
                               << port_ << "\n  connector: serialdev," << pty_.path()
                               << ",9600n81,local\n";
        // ser2net deletes its pid file when it ends: the file must be its
        // own, never a shared path such as /dev/null.
        pid_file_ = "/tmp/bench_rfc2217_" + std::to_string(getpid()) + ".pid";
        const char* argv[] = {"ser2net",         "-n",   "-u", "-c", config_.c_str(), "-P",
                              pid_file_.c_str(), nullptr};
        pid_t server = -1;
        if (posix_spawn(&server, "/usr/sbin/ser2net", nullptr, nullptr, const_cast<char**>(argv),
                        environ) == 0) {
            pid_ = server;
        }
    }

    rig::PtyPair pty_;
    std::string port_;
    std::string config_;
    std::string pid_file_;
    pid_t pid_ = -1;
};

void BM_BlockThroughNetworkChannel(benchmark::State& state) {
    Ser2net& server = Ser2net::Shared();
    if (!server.running()) {
        state.SkipWithError("ser2net is not installed");
        return;
    }
    BlockClient client;
    std::unique_ptr<portbios::ChannelDevice> device;
    for (int tries = 0; tries < 200 && !device; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto candidate = portbios::MakeBoundDevice(
            {.port = 0,
             .target = *portbios::ParseDeviceTarget("rfc2217://127.0.0.1:" + server.port())},
            client, Loop());
        if (Connects(*candidate)) device = std::move(candidate);
    }
    if (!device) {
        state.SkipWithError("ser2net does not answer");
        return;
    }
    for (auto _ : state) SendBlock(*device, client, server.master());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_BlockThroughNetworkChannel)->UseRealTime();

// The least a client can do for the same bytes: a socket of its own, the
// options the channel asks for asked once, and then each block escaped
// (IAC doubled) and written in one call, with nothing else said.
class BareTelnetClient {
public:
    ~BareTelnetClient() {
        if (fd_ >= 0) close(fd_);
    }
    BareTelnetClient() = default;
    BareTelnetClient(const BareTelnetClient&) = delete;
    BareTelnetClient& operator=(const BareTelnetClient&) = delete;

    // Connects and asks what the channel asks: COM port control, binary
    // both ways, no go-ahead. Ready once the server, having agreed, has sent
    // its first report: a server whose port is taken closes instead.
    bool Connect(const std::string& port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        constexpr std::uint8_t kWill = 251, kDo = 253, kBinary = 0, kSuppressGoAhead = 3,
                               kComPort = 44;
        const std::uint8_t requests[] = {
            kIac, kWill, kComPort,         kIac, kWill, kBinary,         kIac, kDo, kBinary,
            kIac, kWill, kSuppressGoAhead, kIac, kDo,   kSuppressGoAhead};
        if (write(fd_, requests, sizeof requests) != static_cast<ssize_t>(sizeof requests)) {
            return false;
        }
        // The first subnegotiation of the option the server sends.
        const std::uint8_t report[] = {kIac, kSb, kComPort};
        std::string seen;
        while (seen.find(reinterpret_cast<const char*>(report), 0, sizeof report) ==
               std::string::npos) {
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, 2000) <= 0) return false;
            char chunk[512];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            seen.append(chunk, static_cast<std::size_t>(n));
        }
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // Sends one block, as the channel's client hands it over, and waits
    // until the far end has it all.
    void SendBlock(int master) {
        std::size_t length = 0;
        for (std::size_t left = kBlockBytes; left-- > 0;) {
            const auto byte = static_cast<std::uint8_t>('A' + left % 26);
            wire_[length++] = byte;
            if (byte == kIac) wire_[length++] = kIac;
        }
        std::size_t sent = 0;
        while (sent < length) {
            const ssize_t n = send(fd_, wire_.data() + sent, length - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else {
                pollfd entry{fd_, POLLOUT, 0};
                poll(&entry, 1, 100);
            }
        }
        std::size_t arrived = 0;
        char chunk[8192];
        while (arrived < kBlockBytes) {
            pollfd fds[] = {{master, POLLIN, 0}, {fd_, POLLIN, 0}};
            poll(fds, 2, 100);
            if (fds[1].revents != 0) {
                while (read(fd_, chunk, sizeof chunk) > 0) {
                }
            }
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0) arrived += static_cast<std::size_t>(n);
        }
    }

private:
    static constexpr std::uint8_t kIac = 255;
    static constexpr std::uint8_t kSb = 250;
    int fd_ = -1;
    std::array<std::uint8_t, 2 * kBlockBytes> wire_{};  // every byte may be doubled
};

void BM_BlockThroughBareTelnetClient(benchmark::State& state) {
    Ser2net& server = Ser2net::Shared();
    if (!server.running()) {
        state.SkipWithError("ser2net is not installed");
        return;
    }
    std::unique_ptr<BareTelnetClient> client;
    for (int tries = 0; tries < 200 && !client; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto candidate = std::make_unique<BareTelnetClient>();
        if (candidate->Connect(server.port())) client = std::move(candidate);
    }
    if (!client) {
        state.SkipWithError("ser2net does not answer");
        return;
    }
    for (auto _ : state) client->SendBlock(server.master());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_BlockThroughBareTelnetClient)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
