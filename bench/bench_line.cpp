// The simulated line: how many characters a line delivers per second against
// its nominal rate, and what a call costs while every channel is busy.
//
//   BM_LineDelivers/<rate index>: port 8's loopback plug kept busy for 60
//     simulated seconds (the adapter advanced every 10 ms, the receive
//     buffer emptied as a program would); `ratio` is the characters
//     delivered per second over rate / 10 (8N1). Simulated time: no sleeping.
//   BM_CallWhileEveryPortBusy/<ports>: one call (0x0A, receive count) served
//     after another on the steady clock, as the daemon serves them, with
//     every port of a 16-port (the default) or a 256-port adapter sending at
//     115200 baud; the time per iteration is the cost of a call, the replay
//     of the lines since the last one included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "portbios/adapter/adapter.h"
#include "portbios/channel/channel.h"
#include "portbios/config/adapter_config.h"
#include "portbios/serial/line_settings.h"

namespace {

using portbios::Adapter;
using portbios::Channel;
using portbios::TimePoint;
namespace wire = portbios::wire;

constexpr std::uint16_t kLoopedPort = 8;
constexpr std::uint8_t kRate115200 = 12;

void SetRate(Channel& channel, std::uint8_t rate_index) {
    portbios::LineSettings settings = channel.line_settings();
    settings.rate_index = rate_index;
    channel.SetLineSettings(settings, TimePoint{});
}

void TopUp(Channel& channel, const std::vector<std::uint8_t>& fill) {
    channel.Queue(std::span(fill.data(), channel.TransmitRoom()));
}

void BM_LineDelivers(benchmark::State& state) {
    const auto rate_index = static_cast<std::uint8_t>(state.range(0));
    const std::vector<std::uint8_t> fill(4096, 'x');
    constexpr std::chrono::seconds kSimulated{60};
    constexpr std::chrono::milliseconds kStep{10};
    double ratio = 0;
    for (auto _ : state) {
        Adapter adapter;
        Channel& channel = *adapter.FindChannel(kLoopedPort);
        SetRate(channel, rate_index);
        TimePoint now{};
        adapter.Advance(now);
        std::vector<std::uint8_t> taken(4096);
        std::uint64_t delivered = 0;
        for (TimePoint end = now + kSimulated; now < end;) {
            TopUp(channel, fill);
            now += kStep;
            adapter.Advance(now);
            delivered += channel.TakeReceived(taken);
        }
        const double nominal = portbios::kRatesBaud[rate_index] / 10.0 * kSimulated.count();
        ratio = static_cast<double>(delivered) / nominal;
        benchmark::DoNotOptimize(delivered);
    }
    state.counters["baud"] = portbios::kRatesBaud[rate_index];
    state.counters["ratio"] = ratio;
    state.counters["off_ppm"] = (ratio - 1.0) * 1e6;  // parts per million off the nominal rate
}
BENCHMARK(BM_LineDelivers)->DenseRange(0, 17)->Unit(benchmark::kMillisecond)->Iterations(1);

// Boards of 8 channels, as many as make `ports`, wired as the default
// adapter's two are: the first half of the ports cabled to each other in
// pairs, the second half each on a loopback plug. 16 is the default adapter.
portbios::AdapterConfig BoardsOfEight(std::uint16_t ports) {
    portbios::AdapterConfig config = portbios::DefaultAdapterConfig();
    if (ports == 16) return config;
    const portbios::BoardConfig first = config.boards.front();
    config.boards.clear();
    config.cables.clear();
    config.loopback_plugs.clear();
    for (std::uint16_t port = 0; port < ports; port += 8) {
        portbios::BoardConfig board = first;
        board.first_port = port;
        config.boards.push_back(board);
    }
    for (std::uint16_t port = 0; port < ports / 2; port += 2) {
        config.cables.push_back({.port_a = port, .port_b = static_cast<std::uint16_t>(port + 1)});
    }
    for (std::uint16_t port = ports / 2; port < ports; ++port) config.loopback_plugs.push_back(port);
    return config;
}

// BM_CallWhileEveryPortBusy/<ports>: one call (0x0A, receive count) served
// after another on the steady clock, as the daemon serves them, with every
// port sending at 115200 baud; the time per iteration is the cost of a call,
// the replay of the lines since the last one included. Each port is topped
// up (and its receive buffer emptied) once every 4 x <ports> calls.
void BM_CallWhileEveryPortBusy(benchmark::State& state) {
    const auto ports = static_cast<std::uint16_t>(state.range(0));
    Adapter adapter(BoardsOfEight(ports));
    const std::vector<std::uint8_t> fill(4096, 'y');
    std::vector<std::uint8_t> taken(4096);
    for (std::uint16_t port = 0; port < ports; ++port)
        SetRate(*adapter.FindChannel(port), kRate115200);
    wire::CallRequest request{.interrupt = 0x14, .program = "bench", .regs = {}, .windows = {}};
    request.regs.ax = 0x0A00;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        const auto port = static_cast<std::uint16_t>(calls % ports);
        Channel& channel = *adapter.FindChannel(port);
        if (calls % (4u * ports) < ports) {  // now and then, each program keeps its port busy
            TopUp(channel, fill);
            channel.TakeReceived(taken);
        }
        request.regs.dx = port;
        const TimePoint now = std::chrono::steady_clock::now();
        portbios::CallState call{now};
        benchmark::DoNotOptimize(adapter.Serve(request, call, now));
        ++calls;
    }
    double sent = 0;
    for (std::uint16_t port = 0; port < ports; ++port) {
        sent += adapter.FindChannel(port)->count(portbios::Counter::Sent);
    }
    state.counters["chars_sent_16bit_mean"] = sent / ports;
}
BENCHMARK(BM_CallWhileEveryPortBusy)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
