#include "portbios/adapter/adapter.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "portbios/adapter/device_factory.h"
#include "portbios/channel/channel.h"
#include "portbios/config/adapter_config.h"
#include "portbios/lines/simulated_line.h"
#include "portbios/loop/event_loop.h"
#include "portbios/memory/program_memory.h"
#include "portbios/memory/resident_memory.h"
#include "portbios/serial/event_sink.h"
#include "portbios/serve/served_port.h"

namespace portbios {

static_assert(kMaxChannels <= kMaxResidentChannels,
              "every channel an adapter may have needs a status block in the resident memory");

namespace {

constexpr std::uint8_t kPortBiosInterrupt = 0x14;

// What the line brings a served port is taken to it at most this often:
// the daemon need not wake for every character of a fast line, and a
// client hears of it this much later at most.
constexpr std::chrono::milliseconds kServedPortTick{1};

const AdapterConfig& Checked(const AdapterConfig& config) {
    if (std::optional<std::string> error = CheckConfig(config)) throw std::invalid_argument(*error);
    return config;
}

// Port numbers by channel index: the boards in order, each board's channels
// from its first port up.
std::vector<std::uint16_t> PortsOf(const AdapterConfig& config) {
    std::vector<std::uint16_t> ports;
    for (const BoardConfig& board : config.boards) {
        for (std::uint16_t i = 0; i < board.channels; ++i) {
            ports.push_back(static_cast<std::uint16_t>(board.first_port + i));
        }
    }
    return ports;
}

std::map<std::uint16_t, std::size_t> IndexOfPorts(const std::vector<std::uint16_t>& ports) {
    std::map<std::uint16_t, std::size_t> index;
    for (std::size_t i = 0; i < ports.size(); ++i) index.emplace(ports[i], i);
    return index;
}

// Served ports are endpoints of the line after the channels, each cabled to
// its channel.
Wiring WiringOf(const AdapterConfig& config, const std::map<std::uint16_t, std::size_t>& index) {
    // CheckConfig has made sure every port exists and is plugged in once.
    Wiring wiring(index.size() + config.served.size());
    for (std::size_t k = 0; k < config.served.size(); ++k) {
        wiring.AddCable(index.at(config.served[k].port), index.size() + k);
    }
    for (const CableConfig& cable : config.cables) {
        wiring.AddCable(index.at(cable.port_a), index.at(cable.port_b));
    }
    for (std::uint16_t port : config.loopback_plugs) wiring.AddLoopbackPlug(index.at(port));
    return wiring;
}

const BindingConfig* BindingOf(const AdapterConfig& config, std::uint16_t port) {
    for (const BindingConfig& binding : config.bindings) {
        if (binding.port == port) return &binding;
    }
    return nullptr;
}

}  // namespace

struct Adapter::State {
    State(const AdapterConfig& given, EventLoop* given_loop)
        : own_loop(given_loop == nullptr ? std::make_unique<EventLoop>() : nullptr),
          loop(given_loop == nullptr ? *own_loop : *given_loop),
          config(Checked(given)),
          ports(PortsOf(config)),
          index_of_port(IndexOfPorts(ports)),
          line(WiringOf(config, index_of_port)) {
        for (const auto& [port, index] : index_of_port) {
            if (port >= channel_of_port.size())
                channel_of_port.resize(port + std::size_t{1}, kNone);
            channel_of_port[port] = static_cast<std::uint16_t>(index);
        }
        for (std::size_t i = 0; i < ports.size(); ++i) {
            channels.push_back(std::make_unique<Channel>(i, ports[i], config.channel));
            channels[i]->SetEventSink(&events);
            const BindingConfig* binding = BindingOf(config, ports[i]);
            devices.push_back(binding != nullptr ? MakeBoundDevice(*binding, *channels[i], loop)
                                                 : line.Connect(i, *channels[i]));
            if (binding != nullptr) bound.push_back(i);
            faults.emplace_back();
            channels[i]->Attach(*devices[i]);
            channels[i]->OnTimerSet([this, i] { Timed(i); });
        }
        for (std::size_t k = 0; k < config.served.size(); ++k) {
            const ServeConfig& serve = config.served[k];
            served.push_back(serve::MakeServedPort(serve.target, serve.port, config.channel.line,
                                                   events, notices, loop));
            served[k]->Attach(line.Connect(ports.size() + k, *served[k]));
        }
        // Every channel raises its lines, then all take their inputs as
        // they stand: nothing has changed yet at power-on.
        for (const auto& channel : channels) channel->Start();
        for (const auto& channel : channels) channel->Settle();
        // A bound device that cannot carry what the configuration asks of
        // it (RTS/CTS flow on a pseudo-terminal, which has no modem lines)
        // is said at the start, naming the port. A device server is not
        // reached yet at the start: what it refuses it says itself.
        for (const BindingConfig& binding : config.bindings) {
            if (binding.target.starts_with("rfc2217://")) continue;
            const std::optional<std::string> refused =
                channels[index_of_port.at(binding.port)]->StartRefusal();
            if (refused) {
                notices.push_back({.text = "port " + std::to_string(binding.port) + ": " +
                                           binding.target + " cannot carry the configured " +
                                           *refused});
            }
        }
        info = {.boards = config.boards,
                .channel_count = channels.size(),
                .lowest_port = *std::min_element(ports.begin(), ports.end())};
    }

    void Timed(std::size_t channel) {
        if (timed_flags[channel]) return;
        timed_flags[channel] = true;
        timed.push_back(channel);
    }

    // The earliest of the channels' timers; channels whose timer is gone
    // leave the list.
    std::optional<TimePoint> NextTimer() {
        std::optional<TimePoint> next;
        std::size_t kept = 0;
        for (const std::size_t channel : timed) {
            const std::optional<TimePoint> deadline = channels[channel]->NextDeadline();
            if (!deadline) {
                timed_flags[channel] = false;
                continue;
            }
            timed[kept++] = channel;
            if (!next || *deadline < *next) next = deadline;
        }
        timed.resize(kept);
        return next;
    }

    Channel* Find(std::uint16_t port) const {
        if (port >= channel_of_port.size() || channel_of_port[port] == kNone) return nullptr;
        return channels[channel_of_port[port]].get();
    }

    // Declared first, so that it goes last: what is in it goes before it.
    std::unique_ptr<EventLoop> own_loop;
    EventLoop& loop;
    AdapterConfig config;              // holds what `info` points into
    std::vector<std::uint16_t> ports;  // by channel index
    std::map<std::uint16_t, std::size_t> index_of_port;
    // The same, looked up at once for every call: the channel index by port
    // number, kNone where there is no such port.
    static constexpr std::uint16_t kNone = 0xFFFF;
    static_assert(kMaxChannels < kNone, "a channel index never reads as none");
    std::vector<std::uint16_t> channel_of_port;
    SimulatedLine line;
    LineEventSink events;  // the channels tell their events here
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<std::unique_ptr<ChannelDevice>> devices;
    std::vector<std::string> faults;  // of each device, as last seen
    // The channels whose device is bound (a tty, a device server): only
    // those have descriptors, deadlines and faults of their own. A channel
    // on the simulated line has none, however many there are.
    std::vector<std::size_t> bound;
    // The channels that may have a timer running (a timed break), each once.
    std::vector<std::size_t> timed;
    std::vector<bool> timed_flags = std::vector<bool>(kMaxChannels, false);
    // By their order in the configuration; endpoint ports.size() + k.
    std::vector<std::unique_ptr<serve::ServedPort>> served;
    std::vector<serve::ServeNotice> notices;
    TimePoint advanced{};  // the time of the last Advance
    // Due at NextDeadline: the loop's wait ends then (the turn's work
    // advances the adapter).
    Timer timer{loop, [](TimePoint) {}};
    std::uint64_t turn_hook = 0;
    FunctionTable functions;
    AdapterInfo info;
};

Adapter::Adapter() : Adapter(DefaultAdapterConfig()) {}

Adapter::Adapter(const AdapterConfig& config) : Adapter(config, nullptr) {}

Adapter::Adapter(const AdapterConfig& config, EventLoop& loop) : Adapter(config, &loop) {}

Adapter::Adapter(const AdapterConfig& config, EventLoop* loop)
    : state_(std::make_unique<State>(config, loop)) {
    State& state = *state_;
    // Once a turn, after what the devices and served ports were told: the
    // lines carry what came, then the timer is set for what is due next.
    state.turn_hook = state.loop.AddHook(TurnStage::Work, [this](TimePoint now) {
        Advance(now);
        state_->timer.At(NextDeadline());
    });
}

Adapter::~Adapter() {
    state_->loop.RemoveHook(state_->turn_hook);
}

bool Adapter::Draining() const {
    return std::any_of(state_->bound.begin(), state_->bound.end(),
                       [this](std::size_t i) { return state_->devices[i]->Draining(); });
}

void Adapter::SetEventLog(EventLog* log) {
    state_->events.log = log;
}

Channel* Adapter::FindChannel(std::uint16_t port) {
    return state_->Find(port);
}

const Channel* Adapter::FindChannel(std::uint16_t port) const {
    return state_->Find(port);
}

std::vector<std::uint16_t> Adapter::Ports() const {
    return state_->ports;
}

const AdapterConfig& Adapter::Config() const {
    return state_->config;
}

std::string Adapter::DeviceFault(std::uint16_t port) const {
    const Channel* channel = state_->Find(port);
    return channel == nullptr ? std::string() : state_->devices[channel->index()]->Fault();
}

void Adapter::Advance(TimePoint now) {
    State& state = *state_;
    state.advanced = std::max(state.advanced, now);
    // The channels' timers (a timed break ending) each at its moment, the
    // simulated lines up to it first, so that a break ends in the right place
    // among the characters.
    for (;;) {
        const std::optional<TimePoint> next = state.NextTimer();
        if (!next || *next > now) break;
        state.line.Advance(*next);
        // By index: a channel advanced may start another's timer.
        for (std::size_t k = 0; k < state.timed.size(); ++k) {
            state.channels[state.timed[k]]->Advance(*next);
        }
    }
    state.line.Advance(now);
    NoteFaults(now);
}

// A device's fault, and its end, is an event on its port: in the trace
// beside the calls it fails.
void Adapter::NoteFaults(TimePoint now) {
    State& state = *state_;
    for (const std::size_t i : state.bound) {
        std::string fault = state.devices[i]->Fault();
        if (fault == state.faults[i]) continue;
        state.events.Tell(
            state.ports[i],
            fault.empty() ? LineEventKind::DeviceRecovered : LineEventKind::DeviceFault, now,
            fault.empty() ? state.faults[i] : fault);
        state.faults[i] = std::move(fault);
    }
}

// The simulated lines are left out: whoever looks at a channel advances the
// adapter first, so characters need not wake the daemon one by one. A call
// that waits on one is told when to look again (Serve). Bound devices and
// served ports keep timers of their own.
std::optional<TimePoint> Adapter::NextDeadline() const {
    std::optional<TimePoint> earliest;
    for (const std::size_t i : state_->timed) {
        const std::optional<TimePoint> deadline = state_->channels[i]->NextDeadline();
        if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    }
    // A served port with someone outside is looked at for it: what the line
    // brings goes out by its time.
    const std::size_t channel_count = state_->channels.size();
    for (std::size_t k = 0; k < state_->served.size(); ++k) {
        if (!state_->served[k]->Active()) continue;
        if (std::optional<TimePoint> next = state_->line.NextDeadlineFor(channel_count + k)) {
            next = std::max(*next, state_->advanced + kServedPortTick);
            if (!earliest || *next < *earliest) earliest = next;
        }
    }
    return earliest;
}

const std::vector<serve::ServeNotice>& Adapter::Notices() const {
    return state_->notices;
}

std::vector<std::string> Adapter::ServedPlaces() const {
    std::vector<std::string> places;
    for (std::size_t k = 0; k < state_->served.size(); ++k) {
        places.push_back("port " + std::to_string(state_->config.served[k].port) + " on " +
                         state_->served[k]->Where());
    }
    return places;
}

CallOutcome Adapter::Serve(const wire::CallRequest& request, CallState& call, TimePoint now) {
    Advance(now);
    // Writes: send character, write block.
    constexpr std::uint8_t kSendCharacter = 0x01;
    constexpr std::uint8_t kWriteBlock = 0x0E;
    auto fail = [&] {
        wire::CallReply reply{.regs = request.regs, .writes = {}};
        SetHighByte(reply.regs.ax, kFailedAh);
        return CallOutcome{.reply = std::move(reply), .wait_until = std::nullopt, .moved = {}};
    };

    if (request.interrupt != kPortBiosInterrupt) return fail();
    const FunctionEntry* entry = state_->functions.Find(HighByte(request.regs.ax));
    if (entry == nullptr) return fail();
    Channel* channel = nullptr;
    ChannelDevice* device = nullptr;
    // The call waits until the channel's device has moved (its descriptor
    // ready, or its next deadline).
    auto wait_for_device = [&] {
        return CallOutcome{
            .reply = std::nullopt, .wait_until = device->NextDeadline(), .moved = {}};
    };
    if (entry->port == PortUse::Channel) {
        channel = state_->Find(request.regs.dx);
        if (channel == nullptr) return fail();
        device = state_->devices[channel->index()].get();
        // A bound device that has lost its connection fails every call; one
        // that is making it again has the call wait for it.
        switch (device->Usable(now)) {
            case DeviceAnswer::Done:
                break;
            case DeviceAnswer::Failed:
                return fail();
            case DeviceAnswer::Pending:
                return wait_for_device();
        }
        // A device gone wrong (a tty whose far end hung up) takes no more
        // characters: they would go nowhere, so a write says it failed.
        if (entry->code == kSendCharacter || entry->code == kWriteBlock) {
            if (!device->Fault().empty()) return fail();
        }
    }

    wire::CallReply reply{.regs = request.regs, .writes = {}};
    ProgramMemory memory(request.windows);
    CallContext context{.in = request.regs,
                        .out = reply.regs,
                        .channel = channel,
                        .memory = memory,
                        .adapter = state_->info,
                        .state = call,
                        .now = now};
    HandlerResult result = entry->handler(context);
    switch (result.kind()) {
        case HandlerResult::Kind::Wait: {
            // Whatever the call waits for can only come with a character that
            // its channel sends or receives: serve it again then, or at its
            // limit.
            TimePoint until = result.wait_until();
            if (channel != nullptr) {
                if (const std::optional<TimePoint> next =
                        state_->line.NextDeadlineFor(channel->index())) {
                    until = std::min(until, *next);
                }
            }
            return CallOutcome{.reply = std::nullopt, .wait_until = until, .moved = {}};
        }
        case HandlerResult::Kind::WaitForDevice:
            if (device == nullptr) return fail();
            return wait_for_device();
        case HandlerResult::Kind::Failed:
            return fail();
        case HandlerResult::Kind::Done:
            break;
    }
    reply.writes = memory.Writes();
    return CallOutcome{
        .reply = std::move(reply), .wait_until = std::nullopt, .moved = result.TakeMoved()};
}

wire::PeekReply Adapter::Peek(const wire::PeekRequest& request) const {
    const auto& channels = state_->channels;
    return {.bytes = ReadResident(
                request.linear, request.length, channels.size(),
                [&channels](std::size_t i) -> const Channel& { return *channels[i]; })};
}

}  // namespace portbios
