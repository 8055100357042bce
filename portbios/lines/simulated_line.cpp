#include "portbios/lines/simulated_line.h"

#include <algorithm>

#include "portbios/serial/register_bits.h"

namespace portbios {
namespace {

// The most characters timed from one start (see StartTransmitters): a character's end is
// the start plus its count times the character time, which after this many
// is still far from overflowing, and starting afresh costs at most a
// nanosecond of rounding.
constexpr std::size_t kLongestTrain = std::size_t{1} << 20;

}  // namespace

class SimulatedLine::Port final : public ChannelDevice {
public:
    Port(SimulatedLine& line, std::size_t channel) : line_(line), channel_(channel) {}

    Outcome ApplySettings(const LineSettings& settings) override {
        Self().settings = settings;
        return Outcome::Done;
    }
    Outcome SetOutputs(ModemOutputs outputs) override {
        line_.SetOutputs(channel_, outputs);
        return Outcome::Done;
    }
    Outcome SetBreak(bool on) override {
        line_.SetBreak(channel_, on);
        return Outcome::Done;
    }
    Outcome SetLoopback(bool on) override {
        Self().loopback = on;
        return Outcome::Done;
    }
    ModemInputs Inputs() const override { return line_.InputsOf(channel_); }
    bool Sending() const override { return line_.endpoints_[channel_].on_wire.has_value(); }
    void TransmitReady() override { line_.TransmitReady(channel_); }
    // An emptied transmitter stops short: the character on the wire is cut
    // off and never arrives.
    void PurgeTransmit() override { Self().on_wire.reset(); }

private:
    Endpoint& Self() { return line_.endpoints_[channel_]; }

    SimulatedLine& line_;
    std::size_t channel_ = 0;
};

std::uint8_t ReceiveErrors(const LineSettings& sender, const LineSettings& receiver) {
    std::uint8_t errors = 0;
    if (sender.rate_index != receiver.rate_index || sender.data_bits != receiver.data_bits ||
        sender.stop_bits != receiver.stop_bits) {
        errors |= line_status::kFramingError;
    }
    if (sender.parity != receiver.parity) errors |= line_status::kParityError;
    return errors;
}

std::uint8_t SurvivingBits(std::uint8_t byte, const LineSettings& sender,
                           const LineSettings& receiver) {
    const unsigned bits = std::min(sender.data_bits, receiver.data_bits);
    return static_cast<std::uint8_t>(byte & ((1u << bits) - 1u));
}

SimulatedLine::SimulatedLine(Wiring wiring)
    : wiring_(std::move(wiring)), endpoints_(wiring_.size()) {}

SimulatedLine::~SimulatedLine() = default;

std::unique_ptr<ChannelDevice> SimulatedLine::Connect(std::size_t channel, DeviceClient& client) {
    endpoints_.at(channel).client = &client;
    return std::make_unique<Port>(*this, channel);
}

void SimulatedLine::Advance(TimePoint now) {
    // The character that finishes first goes first: what it sets off may
    // stop or start another before that one finishes. A late character and
    // a timed fault take their turn among them; at the same moment, what
    // is on a wire goes first.
    if (impaired_.empty() && late_.empty()) {
        AdvanceClean(now);
        return;
    }
    enum class Next : std::uint8_t { Character, Late, Fault };
    for (;;) {
        while (!due_.empty() && !Current(due_.top())) due_.pop();  // cut off by a purge
        std::optional<TimePoint> at;
        Next next = Next::Character;
        if (!due_.empty()) at = due_.top().done;
        if (!late_.empty() && (!at || late_.front().at < *at)) {
            at = late_.front().at;
            next = Next::Late;
        }
        if (next_fault_ && (!at || *next_fault_ < *at)) {
            at = next_fault_;
            next = Next::Fault;
        }
        if (!at || *at > now) break;
        now_ = std::max(now_, *at);
        switch (next) {
            case Next::Character: {
                const Due first = due_.top();
                due_.pop();
                Endpoint& sender = endpoints_[first.endpoint];
                const OnWire character = *sender.on_wire;
                sender.on_wire.reset();
                Deliver(first.endpoint, character);
                MarkReady(first.endpoint);  // back to back: the next one starts now
                break;
            }
            case Next::Late: {
                std::pop_heap(late_.begin(), late_.end(), std::greater<>());
                const Late late = late_.back();
                late_.pop_back();
                Arrive(late.receiver, late.byte, late.errors, late.is_break);
                break;
            }
            case Next::Fault: {
                const std::size_t faulty = next_faulty_;
                const TimedFault fault = endpoints_[faulty].impairment->TakeTimed();
                FindNextFault();
                CarryOut(faulty, fault);
                break;
            }
        }
        StartTransmitters();
    }
    now_ = std::max(now_, now);
}

// Advance on a line with no faults: the characters alone.
void SimulatedLine::AdvanceClean(TimePoint now) {
    while (!due_.empty()) {
        const Due next = due_.top();
        if (!Current(next)) {  // cut off by a purge
            due_.pop();
            continue;
        }
        if (next.done > now) break;
        due_.pop();
        Endpoint& first = endpoints_[next.endpoint];
        const OnWire character = *first.on_wire;
        first.on_wire.reset();
        now_ = std::max(now_, character.done);
        Deliver(next.endpoint, character);
        MarkReady(next.endpoint);  // back to back: the next one starts now
        StartTransmitters();
        // A fault given meanwhile (by a client told of a character) takes
        // its turn from here.
        if (!impaired_.empty() || !late_.empty()) {
            Advance(now);
            return;
        }
    }
    now_ = std::max(now_, now);
}

// Only the channel itself (what it sends, or what its loopback brings back)
// and the far end of its connector send to it.
std::optional<TimePoint> SimulatedLine::NextDeadlineFor(std::size_t channel) const {
    std::optional<TimePoint> earliest;
    auto consider = [&](std::size_t sender) {
        const Endpoint& endpoint = endpoints_[sender];
        if (!endpoint.on_wire || (sender != channel && ReceiverOf(sender) != channel)) return;
        if (!earliest || endpoint.on_wire->done < *earliest) earliest = endpoint.on_wire->done;
    };
    consider(channel);
    const std::optional<std::size_t> far = wiring_.FarEnd(channel);
    if (far && *far != channel) consider(*far);
    if (impaired_.empty() && late_.empty()) return earliest;
    const auto sooner = [&earliest](std::optional<TimePoint> at) {
        if (at && (!earliest || *at < *earliest)) earliest = at;
    };
    for (const Late& late : late_) {
        if (late.receiver == channel) sooner(late.at);
    }
    // A timed fault of its own end or of the far end's may reach it.
    if (const Impairment* own = endpoints_[channel].impairment.get()) sooner(own->NextTimed());
    if (far && *far != channel) {
        if (const Impairment* theirs = endpoints_[*far].impairment.get()) {
            sooner(theirs->NextTimed());
        }
    }
    return earliest;
}

std::optional<std::size_t> SimulatedLine::ReceiverOf(std::size_t channel) const {
    if (endpoints_[channel].loopback) return channel;
    return wiring_.FarEnd(channel);
}

ModemInputs SimulatedLine::InputsOf(std::size_t channel) const {
    ModemInputs inputs =
        wiring_.InputsOf(channel, [this](std::size_t other) { return endpoints_[other].outputs; });
    if (impaired_.empty()) return inputs;
    const Impairment* own = endpoints_[channel].impairment.get();
    const std::optional<std::size_t> far = wiring_.FarEnd(channel);
    const Impairment* theirs = far ? endpoints_[*far].impairment.get() : nullptr;
    if ((own != nullptr && own->Unplugged()) || (theirs != nullptr && theirs->Unplugged())) {
        return {};
    }
    if (own != nullptr) inputs = own->Glitched(FaultDirection::Receive, inputs);
    if (theirs != nullptr) inputs = theirs->Glitched(FaultDirection::Transmit, inputs);
    return inputs;
}

void SimulatedLine::Refresh(std::size_t channel) {
    Endpoint& endpoint = endpoints_[channel];
    const ModemInputs inputs = InputsOf(channel);
    if (inputs == endpoint.inputs) return;
    endpoint.inputs = inputs;
    if (endpoint.client == nullptr) return;
    const bool was_busy = busy_;
    busy_ = true;
    endpoint.client->InputsChanged(inputs, now_);
    busy_ = was_busy;
    if (!busy_) StartTransmitters();
}

void SimulatedLine::SetOutputs(std::size_t channel, ModemOutputs outputs) {
    endpoints_[channel].outputs = outputs;
    if (const std::optional<std::size_t> far = wiring_.FarEnd(channel)) Refresh(*far);
}

void SimulatedLine::SetBreak(std::size_t channel, bool on) {
    Endpoint& endpoint = endpoints_[channel];
    const bool starts = on && !endpoint.in_break;
    endpoint.in_break = on;
    if (!starts) return;
    if (const std::optional<std::size_t> receiver = ReceiverOf(channel)) {
        if (DeviceClient* client = endpoints_[*receiver].client) {
            const bool was_busy = busy_;
            busy_ = true;
            client->BreakReceived(now_);
            busy_ = was_busy;
        }
    }
}

void SimulatedLine::TransmitReady(std::size_t channel) {
    MarkReady(channel);
    if (!busy_) StartTransmitters();
}

void SimulatedLine::MarkReady(std::size_t channel) {
    Endpoint& endpoint = endpoints_[channel];
    if (endpoint.transmit_ready) return;
    endpoint.transmit_ready = true;
    ready_.push_back(channel);
}

void SimulatedLine::StartTransmitters() {
    busy_ = true;
    while (!ready_.empty()) {
        const std::size_t index = ready_.back();
        Endpoint& endpoint = endpoints_[index];
        ready_.pop_back();
        endpoint.transmit_ready = false;
        if (endpoint.on_wire || endpoint.client == nullptr) continue;
        const std::optional<std::uint8_t> byte = endpoint.client->NextTransmitByte();
        if (!byte) continue;
        // A train starts again now and then, so that its time stays far
        // from overflowing; a nanosecond of rounding then is all it costs.
        const bool back_to_back =
            endpoint.train_length > 0 && endpoint.train_length < kLongestTrain &&
            endpoint.last_done == now_ && endpoint.on_wire_settings == endpoint.settings;
        if (!back_to_back) {
            endpoint.train_start = now_;
            endpoint.train_length = 0;
        }
        ++endpoint.train_length;
        const TimePoint done =
            endpoint.train_start + endpoint.settings.TimeFor(endpoint.train_length);
        endpoint.on_wire = OnWire{.byte = *byte, .settings = endpoint.settings, .done = done};
        ++endpoint.wire_serial;
        due_.push({.done = done, .endpoint = index, .serial = endpoint.wire_serial});
        endpoint.on_wire_settings = endpoint.settings;
        endpoint.last_done = done;
    }
    busy_ = false;
}

void SimulatedLine::Deliver(std::size_t sender, const OnWire& character) {
    const std::optional<std::size_t> receiver = ReceiverOf(sender);
    if (!receiver) return;  // an open connector: the character is gone
    Endpoint& to = endpoints_[*receiver];
    if (to.client == nullptr) return;
    if (!impaired_.empty() && (endpoints_[sender].impairment || to.impairment)) {
        DeliverImpaired(sender, *receiver, character);
        return;
    }
    busy_ = true;
    to.client->Received(SurvivingBits(character.byte, character.settings, to.settings),
                        ReceiveErrors(character.settings, to.settings), now_);
    busy_ = false;
}

void SimulatedLine::DeliverImpaired(std::size_t sender, std::size_t receiver,
                                    const OnWire& character) {
    const LineSettings& format = character.settings;
    Passage passage{.frame = WireFrame(character.byte, format), .copies = 1, .arrives = now_};
    if (Impairment* sent = endpoints_[sender].impairment.get()) {
        sent->Pass(FaultDirection::Transmit, passage, format, now_);
    }
    if (Impairment* received = endpoints_[receiver].impairment.get()) {
        received->Pass(FaultDirection::Receive, passage, format, now_);
    }
    const FrameReading reading = ReadFrame(passage.frame, format);
    if (passage.copies == 0 || !reading.seen) return;
    const LineSettings& own = endpoints_[receiver].settings;
    const std::uint8_t byte = SurvivingBits(reading.byte, format, own);
    const auto errors = static_cast<std::uint8_t>(ReceiveErrors(format, own) | reading.errors);
    for (unsigned copy = 0; copy < passage.copies; ++copy) {
        if (passage.arrives <= now_) {
            Arrive(receiver, byte, errors, reading.is_break);
            continue;
        }
        late_.push_back({.at = passage.arrives,
                         .order = late_order_++,
                         .receiver = receiver,
                         .byte = byte,
                         .errors = errors,
                         .is_break = reading.is_break});
        std::push_heap(late_.begin(), late_.end(), std::greater<>());
    }
}

void SimulatedLine::Arrive(std::size_t receiver, std::uint8_t byte, std::uint8_t errors,
                           bool is_break) {
    DeviceClient* client = endpoints_[receiver].client;
    if (client == nullptr) return;
    const bool was_busy = busy_;
    busy_ = true;
    if (is_break) {
        client->BreakReceived(now_);
    } else {
        client->Received(byte, errors, now_);
    }
    busy_ = was_busy;
}

void SimulatedLine::CarryOut(std::size_t endpoint, const TimedFault& fault) {
    // Receive: what reaches the port itself; Transmit: what reaches the far
    // end.
    const std::optional<std::size_t> far = ReceiverOf(endpoint);
    const std::optional<std::size_t> target =
        fault.side == FaultDirection::Transmit ? far : std::optional<std::size_t>(endpoint);
    switch (fault.kind) {
        case FaultKind::Noise: {
            if (!target) return;
            const LineSettings& format = endpoints_[*target].settings;
            const unsigned bits = (1u << format.BitsPerCharacter()) - 1u;
            const auto frame =
                static_cast<std::uint16_t>(fault.noise & bits & ~1u);  // its start bit
            const FrameReading reading = ReadFrame(frame, format);
            Arrive(*target, reading.byte, reading.errors, reading.is_break);
            return;
        }
        case FaultKind::Break:
            if (target && fault.starts) Arrive(*target, 0, 0, true);
            return;
        case FaultKind::Glitch:
            if (fault.side == FaultDirection::Receive) {
                Refresh(endpoint);
            } else if (const std::optional<std::size_t> wired = wiring_.FarEnd(endpoint)) {
                Refresh(*wired);
            }
            return;
        case FaultKind::Unplug:
            Refresh(endpoint);
            if (const std::optional<std::size_t> wired = wiring_.FarEnd(endpoint)) {
                if (*wired != endpoint) Refresh(*wired);
            }
            return;
        default:
            return;
    }
}

void SimulatedLine::Impair(std::size_t endpoint, std::unique_ptr<Impairment> impairment,
                           TimePoint now) {
    Advance(now);
    Endpoint& impaired = endpoints_.at(endpoint);
    impaired.impairment = std::move(impairment);
    std::erase(impaired_, endpoint);
    if (impaired.impairment) {
        impaired_.push_back(endpoint);
        impaired.impairment->SetObserver([this, endpoint](const InjectedFault& fault) {
            if (fault_observer_) fault_observer_(endpoint, fault);
        });
    }
    FindNextFault();
    // A glitch or an unplug ends with the faults that made it.
    Refresh(endpoint);
    if (const std::optional<std::size_t> far = wiring_.FarEnd(endpoint); far && *far != endpoint) {
        Refresh(*far);
    }
}

void SimulatedLine::FindNextFault() {
    next_fault_.reset();
    for (const std::size_t endpoint : impaired_) {
        const std::optional<TimePoint> timed = endpoints_[endpoint].impairment->NextTimed();
        if (timed && (!next_fault_ || *timed < *next_fault_)) {
            next_fault_ = timed;
            next_faulty_ = endpoint;
        }
    }
}

void SimulatedLine::SetFaultObserver(FaultObserver observer) {
    fault_observer_ = std::move(observer);
}

}  // namespace portbios
