#include "portbios/adapter/adapter.h"

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "portbios/adapter/device_factory.h"
#include "portbios/channel/channel.h"
#include "portbios/config/adapter_config.h"
#include "portbios/lines/simulated_line.h"
#include "portbios/loop/event_loop.h"
#include "portbios/memory/resident_memory.h"
#include "portbios/serial/event_sink.h"
#include "portbios/serve/served_port.h"

namespace portbios {

static_assert(kMaxChannels <= kMaxResidentChannels,
              "every channel an adapter may have needs a status block in the resident memory");

namespace {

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

// The channel index of each port number up to the highest, kNoChannel
// where there is no such port: looked up at once for every call.
constexpr std::uint16_t kNoChannel = 0xFFFF;
static_assert(kMaxChannels < kNoChannel, "a channel index never reads as none");

std::vector<std::uint16_t> IndexOfPorts(const std::vector<std::uint16_t>& ports) {
    std::vector<std::uint16_t> index;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i] >= index.size()) index.resize(ports[i] + std::size_t{1}, kNoChannel);
        index[ports[i]] = static_cast<std::uint16_t>(i);
    }
    return index;
}

// Served ports are endpoints of the line after the channels, each cabled to
// its channel; then the pairs' ends, A and B of each cabled to each other.
std::size_t FirstPairEndpoint(const AdapterConfig& config) {
    return PortsOf(config).size() + config.served.size();
}

Wiring WiringOf(const AdapterConfig& config, const std::vector<std::uint16_t>& index) {
    // CheckConfig has made sure every port exists and is plugged in once.
    const std::size_t channel_count = PortsOf(config).size();
    const std::size_t first_pair = FirstPairEndpoint(config);
    Wiring wiring(first_pair + 2 * config.pairs.size());
    for (std::size_t k = 0; k < config.served.size(); ++k) {
        wiring.AddCable(index[config.served[k].port], channel_count + k);
    }
    for (std::size_t k = 0; k < config.pairs.size(); ++k) {
        wiring.AddCable(first_pair + 2 * k, first_pair + 2 * k + 1);
    }
    for (const CableConfig& cable : config.cables) {
        wiring.AddCable(index[cable.port_a], index[cable.port_b]);
    }
    for (std::uint16_t port : config.loopback_plugs) wiring.AddLoopbackPlug(index[port]);
    return wiring;
}

const BindingConfig* BindingOf(const AdapterConfig& config, std::uint16_t port) {
    for (const BindingConfig& binding : config.bindings) {
        if (binding.port == port) return &binding;
    }
    return nullptr;
}

// What carries a port's channel.
enum class PortKind : std::uint8_t {
    Simulated,  // the simulated line: a cable, a loopback plug, or nothing
    Bound,      // a device of its own: a tty, a port on a device server
    Served,     // the simulated line, cabled to a port served outside
};

// One port of the adapter: its channel and what carries it.
struct Port {
    PortKind kind = PortKind::Simulated;
    std::unique_ptr<Channel> channel;
    // The channel's device: its end of the simulated line, or the bound
    // device.
    std::unique_ptr<ChannelDevice> device;
    // Served: the port served outside, plugged into the line at endpoint
    // `far_end` as the far end of the channel's cable.
    std::unique_ptr<serve::ServedPort> served;
    std::size_t far_end = 0;
    std::string fault;   // of a bound device or a served port, as last seen
    bool timed = false;  // in the list of channels that may have a timer running
};

// A line between two programs outside: two served ports, each the other's
// far end on one cable of the simulated line. Its faults are those of end
// A's endpoint: toward B they are A's transmit, toward A its receive.
struct Pair {
    std::string name;
    struct End {
        std::unique_ptr<serve::ServedPort> served;
        std::size_t endpoint = 0;
        std::string fault;  // as last seen
        LineEventSink events;
    };
    std::array<End, 2> ends;
};

}  // namespace

struct Adapter::State {
    State(const AdapterConfig& given, EventLoop* given_loop)
        : own_loop(given_loop == nullptr ? std::make_unique<EventLoop>() : nullptr),
          loop(given_loop == nullptr ? *own_loop : *given_loop),
          config(Checked(given)),
          index_of_port(IndexOfPorts(PortsOf(config))),
          line(WiringOf(config, index_of_port)) {
        const std::vector<std::uint16_t> numbers = PortsOf(config);
        ports.resize(numbers.size());
        // Served places open first: a port may be bound to one this adapter
        // serves (its own RFC 2217 address, the link of its own pty).
        for (std::size_t k = 0; k < config.served.size(); ++k) {
            const ServeConfig& serve = config.served[k];
            const std::size_t i = index_of_port[serve.port];
            Port& port = ports[i];
            port.kind = PortKind::Served;
            port.far_end = ports.size() + k;
            port.served = serve::MakeServedPort(serve.target, serve.port, config.channel.line,
                                                events, notices, loop);
            port.served->Attach(line.Connect(port.far_end, *port.served));
            served.push_back(i);
        }
        const std::size_t first_pair = FirstPairEndpoint(config);
        for (std::size_t k = 0; k < config.pairs.size(); ++k) {
            const PairConfig& given = config.pairs[k];
            auto& pair = pairs.emplace_back(std::make_unique<Pair>());
            pair->name = given.name;
            for (std::size_t e = 0; e < 2; ++e) {
                Pair::End& end = pair->ends[e];
                end.endpoint = first_pair + 2 * k + e;
                end.events.pair = given.name;
                end.events.end = e == 0 ? 'A' : 'B';
                end.served = serve::MakeServedPort(e == 0 ? given.a : given.b, wire::kNoPort,
                                                   config.channel.line, end.events, notices, loop);
                end.served->Attach(line.Connect(end.endpoint, *end.served));
            }
        }
        for (std::size_t i = 0; i < ports.size(); ++i) {
            Port& port = ports[i];
            port.channel = std::make_unique<Channel>(i, numbers[i], config.channel);
            port.channel->SetEventSink(&events);
            port.channel->SetSettingsSink(&settings);
            if (const BindingConfig* binding = BindingOf(config, numbers[i])) {
                port.kind = PortKind::Bound;
                port.device = MakeBoundDevice(*binding, *port.channel, loop);
                bound.push_back(i);
            } else {
                port.device = line.Connect(i, *port.channel);
            }
            port.channel->Attach(*port.device);
            port.channel->OnTimerSet([this, i] { Timed(i); });
        }
        // Every channel raises its lines, then all take their inputs as
        // they stand: nothing has changed yet at power-on.
        for (const Port& port : ports) port.channel->Start();
        for (const Port& port : ports) port.channel->Settle();
        line.SetFaultObserver([this](std::size_t endpoint, const InjectedFault& fault) {
            if (endpoint < ports.size()) {
                events.Tell(ports[endpoint].channel->port(), LineEventKind::Impairment, fault.at,
                            fault.detail);
                return;
            }
            // A pair's faults are its line's, of neither end; a served port's
            // far end is given none.
            const std::size_t first_pair = FirstPairEndpoint(config);
            if (endpoint < first_pair) return;
            const Pair& pair = *pairs[(endpoint - first_pair) / 2];
            LineEventSink sink{.log = events.log, .pair = pair.name, .end = '\0'};
            sink.Tell(wire::kNoPort, LineEventKind::Impairment, fault.at, fault.detail);
        });
        // The configured faults start with the adapter's time, at its first
        // Advance.
        unstarted_faults = config.impairments;
        // A bound device that cannot carry what the configuration asks of
        // it (RTS/CTS flow on a pseudo-terminal, which has no modem lines)
        // is said at the start, naming the port. A device server is not
        // reached yet at the start: what it refuses it says itself.
        for (const BindingConfig& binding : config.bindings) {
            if (binding.target.kind == DeviceTarget::Kind::Network) continue;
            const std::optional<std::string> refused =
                ports[index_of_port[binding.port]].channel->StartRefusal();
            if (refused) {
                notices.push_back({.text = "port " + std::to_string(binding.port) + ": " +
                                           binding.target.text + " cannot carry the configured " +
                                           *refused});
            }
        }
        info = {.boards = config.boards,
                .channel_count = ports.size(),
                .lowest_port = *std::min_element(numbers.begin(), numbers.end())};
    }

    // The pair of that name; nullptr when there is none.
    Pair* FindPair(std::string_view name) const {
        for (const auto& pair : pairs) {
            if (pair->name == name) return pair.get();
        }
        return nullptr;
    }

    // The seed a plan names, else one drawn now.
    void Impair(std::size_t channel, const ImpairmentPlan& plan, TimePoint now) {
        std::uint64_t seed = 0;
        if (plan.seed) {
            seed = *plan.seed;
        } else {
            std::random_device device;
            seed = (std::uint64_t{device()} << 32) | device();
        }
        line.Impair(channel, std::make_unique<Impairment>(plan, seed, now), now);
    }

    // Each served port is told its channel's settings: one whose outside
    // sets none follows them.
    void TellServedPorts() {
        for (const std::size_t i : served) {
            ports[i].served->ChannelSettings(ports[i].channel->line_settings());
        }
    }

    void Timed(std::size_t channel) {
        if (ports[channel].timed) return;
        ports[channel].timed = true;
        timed.push_back(channel);
    }

    // The configured faults start with the adapter's time, at its first
    // look.
    void StartFaults(TimePoint now) {
        if (unstarted_faults.empty()) return;
        for (const ImpairConfig& impair : unstarted_faults) {
            if (!impair.pair.empty()) {
                Impair(FindPair(impair.pair)->ends[0].endpoint, impair.plan, now);
                continue;
            }
            const std::size_t channel = index_of_port[impair.port];
            Impair(channel, impair.plan, now);
            // Kept with the seed it started with, for a reset to start again.
            configured_faults.emplace(channel, line.ImpairmentOf(channel)->plan());
        }
        unstarted_faults.clear();
    }

    // The channels' timers (a timed break ending) due by `now`, each at its
    // moment, the simulated line up to it first, so that a break ends in
    // the right place among the characters: the whole line, or only the
    // segment of each channel whose timer it is.
    void RunTimers(TimePoint now, bool whole_line) {
        if (timed.empty()) return;
        for (;;) {
            const std::optional<TimePoint> next = NextTimer();
            if (!next || *next > now) break;
            if (whole_line) line.Advance(*next);
            // By index: a channel advanced may start another's timer.
            for (std::size_t k = 0; k < timed.size(); ++k) {
                Channel& channel = *ports[timed[k]].channel;
                if (!whole_line) {
                    const std::optional<TimePoint> deadline = channel.NextDeadline();
                    if (!deadline || *deadline > *next) continue;
                    line.AdvanceFor(channel.index(), *next);
                }
                channel.Advance(*next);
            }
        }
    }

    // The earliest of the channels' timers; channels whose timer is gone
    // leave the list.
    std::optional<TimePoint> NextTimer() {
        std::optional<TimePoint> next;
        std::size_t kept = 0;
        for (const std::size_t channel : timed) {
            const std::optional<TimePoint> deadline = ports[channel].channel->NextDeadline();
            if (!deadline) {
                ports[channel].timed = false;
                continue;
            }
            timed[kept++] = channel;
            if (!next || *deadline < *next) next = deadline;
        }
        timed.resize(kept);
        return next;
    }

    // The port of a port number; nullptr when the adapter has no such port.
    Port* Find(std::uint16_t number) {
        if (number >= index_of_port.size() || index_of_port[number] == kNoChannel) return nullptr;
        return &ports[index_of_port[number]];
    }
    const Port* Find(std::uint16_t number) const {
        if (number >= index_of_port.size() || index_of_port[number] == kNoChannel) return nullptr;
        return &ports[index_of_port[number]];
    }

    // Declared first, so that it goes last: what is in it goes before it.
    std::unique_ptr<EventLoop> own_loop;
    EventLoop& loop;
    AdapterConfig config;  // holds what `info` points into
    // Each port's channel index, by port number.
    std::vector<std::uint16_t> index_of_port;
    SimulatedLine line;
    LineEventSink events;     // the channels tell their events here
    SettingsSink settings;    // and the changes of their settings here
    std::vector<Port> ports;  // by channel index
    // The ports of kind Bound (a tty, a device server): only those have
    // descriptors, deadlines and faults of their own. A port on the
    // simulated line has none, however many there are.
    std::vector<std::size_t> bound;
    // The ports of kind Served, in the order of the configuration.
    std::vector<std::size_t> served;
    // The lines between programs outside, in the order of the configuration;
    // each where its ends' sinks stay put.
    std::vector<std::unique_ptr<Pair>> pairs;
    // The channels that may have a timer running (a timed break), each once.
    std::vector<std::size_t> timed;
    std::vector<serve::ServeNotice> notices;
    std::vector<ImpairConfig> unstarted_faults;
    // The faults the configuration gave each channel, with their seed.
    std::map<std::size_t, ImpairmentPlan> configured_faults;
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
        Look(now);
        state_->timer.At(NextDeadline());
    });
}

Adapter::~Adapter() {
    state_->loop.RemoveHook(state_->turn_hook);
}

bool Adapter::Draining() const {
    return std::any_of(state_->bound.begin(), state_->bound.end(),
                       [this](std::size_t i) { return state_->ports[i].device->Draining(); });
}

void Adapter::SetEventLog(EventLog* log) {
    state_->events.log = log;
    for (const auto& pair : state_->pairs) {
        for (Pair::End& end : pair->ends) end.events.log = log;
    }
}

void Adapter::SetSettingsLog(SettingsLog* log) {
    state_->settings.log = log;
}

Channel* Adapter::FindChannel(std::uint16_t port) {
    Port* found = state_->Find(port);
    return found == nullptr ? nullptr : found->channel.get();
}

const Channel* Adapter::FindChannel(std::uint16_t port) const {
    const Port* found = state_->Find(port);
    return found == nullptr ? nullptr : found->channel.get();
}

std::vector<std::uint16_t> Adapter::Ports() const {
    std::vector<std::uint16_t> numbers;
    numbers.reserve(state_->ports.size());
    for (const Port& port : state_->ports) numbers.push_back(port.channel->port());
    return numbers;
}

const AdapterConfig& Adapter::Config() const {
    return state_->config;
}

std::string Adapter::DeviceFault(std::uint16_t port) const {
    // Only a bound device and a served port have faults: the simulated
    // line is always well.
    const Port* found = state_->Find(port);
    if (found == nullptr) return {};
    if (found->kind == PortKind::Served) return found->served->Fault();
    if (found->kind != PortKind::Bound) return {};
    return found->device->Fault();
}

std::string Adapter::DeviceRefusal(std::uint16_t port) const {
    const Port* found = state_->Find(port);
    if (found == nullptr || found->kind != PortKind::Bound) return {};
    return found->device->Refusal();
}

std::uint64_t Adapter::DroppedBytes(std::uint16_t port) const {
    const Port* found = state_->Find(port);
    if (found == nullptr || found->served == nullptr) return 0;
    return found->served->DroppedBytes();
}

const serve::ServedPort* Adapter::Served(std::uint16_t port) const {
    const Port* found = state_->Find(port);
    return found == nullptr ? nullptr : found->served.get();
}

void Adapter::Advance(TimePoint now) {
    State& state = *state_;
    state.advanced = std::max(state.advanced, now);
    state.TellServedPorts();
    state.StartFaults(now);
    state.RunTimers(now, true);
    state.line.Advance(now);
    NoteFaults(now);
}

// A turn of the loop: the segments of the line whose look is due, and those
// of the served ports and of the pairs, whose ends take what comes from
// outside at the time it came: a character an end is given starts on the
// wire now, not at the segment's last look.
void Adapter::Look(TimePoint now) {
    State& state = *state_;
    state.advanced = std::max(state.advanced, now);
    state.StartFaults(now);
    state.RunTimers(now, false);
    state.line.AdvanceDue(now);
    for (const std::size_t i : state.served) state.line.AdvanceFor(state.ports[i].far_end, now);
    // A pair's two ends are one segment.
    for (const auto& pair : state.pairs) state.line.AdvanceFor(pair->ends[0].endpoint, now);
    NoteFaults(now);
}

// A call: its own port's segment alone, the timers due and the faults
// noted as at every look.
void Adapter::AdvanceFor(std::optional<std::size_t> channel, TimePoint now) {
    State& state = *state_;
    state.advanced = std::max(state.advanced, now);
    state.StartFaults(now);
    state.RunTimers(now, false);
    if (channel) state.line.AdvanceFor(*channel, now);
    NoteFaults(now);
}

// A device's or a served port's fault, and its end, is an event on its port: in the trace
// beside the calls it fails.
void Adapter::NoteFaults(TimePoint now) {
    State& state = *state_;
    for (const std::vector<std::size_t>* faulty : {&state.bound, &state.served}) {
        for (const std::size_t i : *faulty) {
            Port& port = state.ports[i];
            std::string fault =
                port.kind == PortKind::Served ? port.served->Fault() : port.device->Fault();
            if (fault == port.fault) continue;
            state.events.Tell(
                port.channel->port(),
                fault.empty() ? LineEventKind::DeviceRecovered : LineEventKind::DeviceFault, now,
                fault.empty() ? port.fault : fault);
            port.fault = std::move(fault);
        }
    }
    for (const auto& pair : state.pairs) {
        for (Pair::End& end : pair->ends) {
            std::string fault = end.served->Fault();
            if (fault == end.fault) continue;
            end.events.Tell(
                wire::kNoPort,
                fault.empty() ? LineEventKind::DeviceRecovered : LineEventKind::DeviceFault, now,
                fault.empty() ? end.fault : fault);
            end.fault = std::move(fault);
        }
    }
}

// The simulated line wants a look now and then while anything is on its
// wires, never for each character: a call advances its own port's segment
// first, and a call that waits on one is told when to look again (Serve).
// Bound devices and served ports keep timers of their own.
std::optional<TimePoint> Adapter::NextDeadline() const {
    std::optional<TimePoint> earliest = state_->line.NextLook();
    for (const std::size_t i : state_->timed) {
        const std::optional<TimePoint> deadline = state_->ports[i].channel->NextDeadline();
        if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    }
    // A served port with someone outside is looked at for it: what the line
    // brings goes out by its time.
    for (const std::size_t i : state_->served) {
        if (!state_->ports[i].served->Active()) continue;
        if (std::optional<TimePoint> next =
                state_->line.NextDeadlineFor(state_->ports[i].far_end)) {
            next = std::max(*next, state_->advanced + kServedPortTick);
            if (!earliest || *next < *earliest) earliest = next;
        }
    }
    for (const auto& pair : state_->pairs) {
        for (const Pair::End& end : pair->ends) {
            if (!end.served->Active()) continue;
            if (std::optional<TimePoint> next = state_->line.NextDeadlineFor(end.endpoint)) {
                next = std::max(*next, state_->advanced + kServedPortTick);
                if (!earliest || *next < *earliest) earliest = next;
            }
        }
    }
    return earliest;
}

const std::vector<serve::ServeNotice>& Adapter::Notices() const {
    return state_->notices;
}

std::vector<std::string> Adapter::ServedPlaces() const {
    std::vector<std::string> places;
    for (const std::size_t i : state_->served) {
        const Port& port = state_->ports[i];
        if (!port.served->Fault().empty()) continue;  // said as its fault
        places.push_back("port " + std::to_string(port.channel->port()) + " on " +
                         port.served->Where());
    }
    for (const auto& pair : state_->pairs) {
        for (std::size_t e = 0; e < 2; ++e) {
            const Pair::End& end = pair->ends[e];
            if (!end.served->Fault().empty()) continue;
            std::string place = "pair ";
            place += pair->name;
            place += e == 0 ? " end A on " : " end B on ";
            place += end.served->Where();
            places.push_back(std::move(place));
        }
    }
    return places;
}

CallOutcome Adapter::Serve(const wire::CallRequest& request, CallState& call, TimePoint now) {
    Port* port = state_->Find(request.regs.dx);
    AdvanceFor(port == nullptr || port->kind == PortKind::Bound
                   ? std::nullopt
                   : std::optional<std::size_t>(port->channel->index()),
               now);
    const CallPort on =
        port == nullptr ? CallPort{}
                        : CallPort{.channel = port->channel.get(), .device = port->device.get()};
    TableAnswer answer = state_->functions.Serve(request, on, call, state_->info, now);
    state_->TellServedPorts();
    if (answer.reply) {
        return CallOutcome{.reply = std::move(answer.reply),
                           .wait_until = std::nullopt,
                           .moved = std::move(answer.moved)};
    }
    // The table has a call wait for a device only on a port that has one:
    // it waits until the device has moved (its descriptor ready, or its
    // next deadline).
    if (!answer.wait_until) {
        return CallOutcome{
            .reply = std::nullopt, .wait_until = port->device->NextDeadline(), .moved = {}};
    }
    // Whatever the call waits for can only come with a character that its
    // channel sends or receives: serve it again then, or at its limit.
    TimePoint until = *answer.wait_until;
    if (port != nullptr) {
        if (const std::optional<TimePoint> next =
                state_->line.NextDeadlineFor(port->channel->index())) {
            until = std::min(until, *next);
        }
    }
    return CallOutcome{.reply = std::nullopt, .wait_until = until, .moved = {}};
}

std::optional<std::string> Adapter::Impair(std::uint16_t port, const ImpairmentPlan* plan,
                                           TimePoint now) {
    Port* found = state_->Find(port);
    if (found == nullptr) return "the adapter has no port " + std::to_string(port);
    if (found->kind == PortKind::Bound) {
        return "port " + std::to_string(port) +
               " is bound to a device: only the simulated line takes faults";
    }
    Advance(now);
    const std::size_t channel = found->channel->index();
    if (plan == nullptr) {
        state_->line.Impair(channel, nullptr, now);
    } else {
        state_->Impair(channel, *plan, now);
    }
    return std::nullopt;
}

void Adapter::RestoreFaults(std::uint16_t port, TimePoint now) {
    Port* found = state_->Find(port);
    if (found == nullptr || found->kind == PortKind::Bound) return;
    Advance(now);
    const std::size_t channel = found->channel->index();
    const auto configured = state_->configured_faults.find(channel);
    if (configured == state_->configured_faults.end()) {
        state_->line.Impair(channel, nullptr, now);
        return;
    }
    state_->Impair(channel, configured->second, now);
}

std::optional<std::string> Adapter::ImpairPair(std::string_view name, const ImpairmentPlan* plan,
                                               TimePoint now) {
    const Pair* pair = state_->FindPair(name);
    if (pair == nullptr) return "the adapter has no pair " + std::string(name);
    Advance(now);
    const std::size_t endpoint = pair->ends[0].endpoint;
    if (plan == nullptr) {
        state_->line.Impair(endpoint, nullptr, now);
    } else {
        state_->Impair(endpoint, *plan, now);
    }
    return std::nullopt;
}

std::vector<std::string> Adapter::Pairs() const {
    std::vector<std::string> names;
    for (const auto& pair : state_->pairs) names.push_back(pair->name);
    return names;
}

std::optional<Adapter::PairView> Adapter::ViewOfPair(std::string_view name) const {
    const Pair* pair = state_->FindPair(name);
    if (pair == nullptr) return std::nullopt;
    PairView view;
    view.name = pair->name;
    for (std::size_t e = 0; e < 2; ++e) {
        const Pair::End& end = pair->ends[e];
        const SimulatedLine::EndpointView seen = state_->line.ViewOf(end.endpoint);
        view.ends[e] = {.where = end.served->Where(),
                        .fault = end.served->Fault(),
                        .active = end.served->Active(),
                        .settings = seen.settings,
                        .outputs = seen.outputs,
                        .inputs = seen.inputs,
                        .in_break = seen.in_break,
                        .dropped_bytes = end.served->DroppedBytes(),
                        .served = end.served.get()};
    }
    if (const Impairment* impairment = state_->line.ImpairmentOf(pair->ends[0].endpoint)) {
        view.faults = PortFaults{.plan = impairment->plan(), .counts = impairment->counts()};
    }
    return view;
}

std::optional<Adapter::PortFaults> Adapter::Faults(std::uint16_t port) const {
    const Port* found = state_->Find(port);
    if (found == nullptr) return std::nullopt;
    const Impairment* impairment = state_->line.ImpairmentOf(found->channel->index());
    if (impairment == nullptr) return std::nullopt;
    return PortFaults{.plan = impairment->plan(), .counts = impairment->counts()};
}

const FunctionEntry* Adapter::Function(const wire::CallRequest& request) const {
    return state_->functions.Find(request);
}

wire::PeekReply Adapter::Peek(const wire::PeekRequest& request) const {
    const std::vector<Port>& ports = state_->ports;
    return {.bytes = ReadResident(
                request.linear, request.length, ports.size(),
                [&ports](std::size_t i) -> const Channel& { return *ports[i].channel; })};
}

}  // namespace portbios
