// The daemon with a crowd: the call's round trip with many clients connected
// and idle against one alone, the daemon's memory for each connected client,
// a crowd of clients calling all at once, every call answered, a crowd of
// programs typed to as people type, and block movers between cabled ports
// alone and among connections that come and go.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "portbios/wire/client.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon_process.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"

namespace wire = portbios::wire;

namespace {

// One daemon for the whole run, found by the program's link through
// PORTBIOS_SOCKET.
rig::DaemonProcess& SharedDaemon() {
    static rig::DaemonProcess daemon;
    static const bool found = setenv("PORTBIOS_SOCKET", daemon.SocketPath().c_str(), 1) == 0;
    (void)found;
    return daemon;
}

// The resident memory of the process `pid`, in KiB.
long ResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

// The descriptors the process `pid` holds.
long DescriptorsOf(pid_t pid) {
    long count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

// `count` connections to the daemon, each admitted by one call answered.
std::vector<portbios::UniqueFd> Connected(const std::string& socket, int count) {
    wire::CallRequest status;
    status.regs.ax = 0x0300;
    const std::vector<std::uint8_t> request =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(status));
    std::vector<portbios::UniqueFd> clients;
    for (int i = 0; i < count; ++i) {
        wire::DaemonConnection connection =
            wire::ConnectToDaemon(socket, std::chrono::milliseconds(0));
        if (!connection.connected()) break;
        wire::ReceivedFrame answer;
        if (!wire::SendAll(connection.fd.get(), request).ok() ||
            !wire::ReceiveFrame(connection.fd.get(), answer).ok()) {
            break;
        }
        clients.push_back(std::move(connection.fd));
    }
    return clients;
}

// A CallPortBios (status of port 0) with `idle` other clients connected
// and silent. Goal: with 1000 idle, at most 1.25 times the time with none.
// `daemon_kib`: the daemon's resident memory (the two rows' difference, run
// in this order in one process, is what the idle clients cost it).
void BM_CallWithIdleClients(benchmark::State& state) {
    const rig::DaemonProcess& daemon = SharedDaemon();
    REGS regs{};
    regs.h.ah = 0x03;
    CallPortBios(regs);  // connected before the count starts
    const int idle = static_cast<int>(state.range(0));
    std::vector<portbios::UniqueFd> clients = Connected(daemon.SocketPath(), idle);
    if (static_cast<int>(clients.size()) != idle) {
        state.SkipWithError("the daemon did not take every idle client");
        return;
    }
    for (auto _ : state) {
        regs.h.ah = 0x03;
        regs.x.dx = 0;
        CallPortBios(regs);
        benchmark::DoNotOptimize(regs);
    }
    state.counters["daemon_kib"] = static_cast<double>(ResidentKib(daemon.Pid()));
}
BENCHMARK(BM_CallWithIdleClients)->Arg(0)->Arg(1000);

// `clients` connections at once, each making `calls` calls one after the
// other: the time until every one is answered. `unanswered` must be 0;
// `daemon_kib` and `daemon_fds` are the daemon's when the crowd is done.
void BM_CrowdCallingAtOnce(benchmark::State& state) {
    const rig::DaemonProcess& daemon = SharedDaemon();
    const int clients = static_cast<int>(state.range(0));
    const int calls = static_cast<int>(state.range(1));
    wire::CallRequest status;
    status.regs.ax = 0x0300;
    const std::vector<std::uint8_t> request =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(status));
    std::atomic<long> unanswered{0};
    for (auto _ : state) {
        std::vector<std::thread> crowd;
        for (int i = 0; i < clients; ++i) {
            crowd.emplace_back([&] {
                wire::DaemonConnection connection =
                    wire::ConnectToDaemon(daemon.SocketPath(), std::chrono::milliseconds(0));
                wire::ReceivedFrame answer;
                for (int call = 0; call < calls; ++call) {
                    if (!connection.connected() ||
                        !wire::SendAll(connection.fd.get(), request).ok() ||
                        !wire::ReceiveFrame(connection.fd.get(), answer).ok() ||
                        answer.header.status != wire::Status::Ok) {
                        unanswered += calls - call;
                        return;
                    }
                }
            });
        }
        for (std::thread& client : crowd) client.join();
    }
    state.counters["unanswered"] = static_cast<double>(unanswered.load());
    state.counters["calls_per_s"] = benchmark::Counter(
        static_cast<double>(clients) * calls * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["daemon_kib"] = static_cast<double>(ResidentKib(daemon.Pid()));
    state.counters["daemon_fds"] = static_cast<double>(DescriptorsOf(daemon.Pid()));
}
BENCHMARK(BM_CrowdCallingAtOnce)
    ->Args({1000, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// `typists` svc03 started at once, each typed to as a person types: its
// port, then `keys` keys 0 to 20 ms apart (each its own gap), then Escape.
// `served` must be `typists`: every one ended with 0.
void BM_TypistsAtOnce(benchmark::State& state) {
    const rig::DaemonProcess& daemon = SharedDaemon();
    const int typists = static_cast<int>(state.range(0));
    const int keys = static_cast<int>(state.range(1));
    rig::RunOptions options = daemon.ProgramOptions();
    const std::vector<std::string> env = rig::ProgramEnvironment(options);
    std::atomic<int> served{0};
    for (auto _ : state) {
        std::vector<std::thread> crowd;
        for (int i = 0; i < typists; ++i) {
            crowd.emplace_back([&, i] {
                int feed[2];
                if (pipe2(feed, O_CLOEXEC) != 0) return;
                rig::SpawnRequest launch;
                launch.path = rig::ProgramPath("svc03");
                launch.env = env;
                launch.stdin_fd = feed[0];
                std::string error;
                const std::optional<pid_t> pid = rig::Spawn(launch, error);
                close(feed[0]);
                std::mt19937 random(static_cast<unsigned>(i));
                std::uniform_int_distribution<int> gap_ms(0, 20);
                std::string typed = std::to_string(i % 16) + "\n";
                for (int key = 0; pid && key <= keys; ++key) {
                    typed.push_back(key < keys ? 'k' : '\x1b');
                    [[maybe_unused]] const ssize_t written =
                        write(feed[1], typed.data(), typed.size());
                    typed.clear();
                    // A person's pace between keys.
                    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
                }
                close(feed[1]);
                if (!pid) return;
                const std::optional<int> status = rig::WaitForChild(*pid, 120000);
                if (!status) rig::StopChild(*pid);
                if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) ++served;
            });
        }
        for (std::thread& typist : crowd) typist.join();
    }
    state.counters["served"] =
        static_cast<double>(served.load()) / static_cast<double>(state.iterations());
    state.counters["daemon_kib"] = static_cast<double>(ResidentKib(daemon.Pid()));
}
BENCHMARK(BM_TypistsAtOnce)
    ->Args({200, 150})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A daemon whose lines run at 115200 baud, for the movers.
rig::DaemonProcess& MoversDaemon() {
    static rig::DaemonProcess daemon({"--channel", "rate=115200"});
    return daemon;
}

std::optional<wire::CallReply> Call(int fd, const wire::CallRequest& request) {
    std::vector<std::uint8_t> frame;
    wire::EncodeCallRequestFrame(request, frame);
    wire::ReceivedFrame answer;
    if (!wire::SendAll(fd, frame).ok() || !wire::ReceiveFrame(fd, answer).ok() ||
        answer.header.status != wire::Status::Ok) {
        return std::nullopt;
    }
    return wire::DecodeCallReply(answer.payload);
}

std::uint8_t MoverByte(int port, std::size_t at) {
    return static_cast<std::uint8_t>((at * 7 + static_cast<std::size_t>(port) * 31) % 251);
}

// Mover `port`: its own bytes written on its port in blocks of 512, its
// partner's read from it, until `bytes` have gone each way. How many of
// those it received were not the partner's next byte in order (0: none
// lost, doubled or reordered), or `bytes` when a call failed.
std::size_t Move(const std::string& socket, int port, std::size_t bytes) {
    wire::DaemonConnection connection = wire::ConnectToDaemon(socket, std::chrono::milliseconds(0));
    if (!connection.connected()) return bytes;
    const int fd = connection.fd.get();
    const auto dx = static_cast<std::uint16_t>(port);
    wire::CallRequest flow;
    flow.regs = {.ax = 0x1E00, .bx = 0x0012, .dx = dx};
    if (!Call(fd, flow)) return bytes;
    constexpr std::uint16_t kBlockBytes = 512;
    constexpr std::uint32_t kBlockAt = 0x20000;
    wire::CallRequest write;
    write.windows.push_back({.linear = kBlockAt, .bytes = {}});
    wire::CallRequest read;
    read.regs = {.ax = 0x0F00, .cx = 2 * kBlockBytes, .dx = dx, .es = 0x2000};
    read.windows.push_back(
        {.linear = kBlockAt, .bytes = std::vector<std::uint8_t>(2 * kBlockBytes)});
    std::size_t sent = 0;
    std::size_t received = 0;
    std::size_t wrong = 0;
    const int partner = port ^ 1;
    while (sent < bytes || received < bytes) {
        if (sent < bytes) {
            const auto count =
                static_cast<std::uint16_t>(std::min<std::size_t>(kBlockBytes, bytes - sent));
            write.regs = {.ax = 0x0E00, .cx = count, .dx = dx, .es = 0x2000};
            write.windows.back().bytes.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                write.windows.back().bytes[i] = MoverByte(port, sent + i);
            }
            const std::optional<wire::CallReply> reply = Call(fd, write);
            if (!reply) return bytes;
            sent += reply->regs.ax;
        }
        const std::optional<wire::CallReply> reply = Call(fd, read);
        if (!reply) return bytes;
        for (const wire::MemoryWindow& written : reply->writes) {
            for (std::size_t i = 0; i < reply->regs.ax && i < written.bytes.size(); ++i) {
                if (written.bytes[i] != MoverByte(partner, received)) ++wrong;
                ++received;
            }
        }
    }
    return wrong;
}

// Eight movers on the four cables, both ends of each, each moving 32 KiB
// each way; with `comers` 1, among a hundred connections at a time coming
// and going (half call once, half never send). `bytes_per_second` is what
// the eight moved together; goal: among the comers within 10 % of alone.
// `wrong` must be 0.
void BM_BlockMovers(benchmark::State& state) {
    const rig::DaemonProcess& daemon = MoversDaemon();
    const bool comers = state.range(0) != 0;
    constexpr int kMovers = 8;
    constexpr std::size_t kBytes = 32 * 1024;
    wire::CallRequest status;
    status.regs.ax = 0x0300;
    const std::vector<std::uint8_t> request =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(status));
    std::atomic<std::size_t> wrong{0};
    for (auto _ : state) {
        std::atomic<bool> moving{true};
        std::thread crowd([&] {
            while (comers && moving) {
                std::vector<wire::DaemonConnection> them;
                for (int i = 0; i < 100 && moving; ++i) {
                    them.push_back(
                        wire::ConnectToDaemon(daemon.SocketPath(), std::chrono::milliseconds(0)));
                    if (i % 2 == 0 && them.back().connected()) {
                        [[maybe_unused]] const bool sent =
                            wire::SendAll(them.back().fd.get(), request).ok();
                    }
                }
                for (std::size_t i = 1; i < them.size(); i += 2) them[i].fd.Reset();
                wire::ReceivedFrame answer;
                for (std::size_t i = 0; i < them.size(); i += 4) {
                    if (them[i].connected()) {
                        [[maybe_unused]] const bool got =
                            wire::ReceiveFrame(them[i].fd.get(), answer).ok();
                    }
                }
            }
        });
        std::vector<std::thread> movers;
        for (int port = 0; port < kMovers; ++port) {
            movers.emplace_back([&, port] { wrong += Move(daemon.SocketPath(), port, kBytes); });
        }
        for (std::thread& mover : movers) mover.join();
        moving = false;
        crowd.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMovers * kBytes);
    state.counters["wrong"] = static_cast<double>(wrong.load());
}
BENCHMARK(BM_BlockMovers)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
