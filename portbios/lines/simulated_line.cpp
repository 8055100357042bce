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
    // stop or start another before that one finishes.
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
    if (const std::optional<std::size_t> far = wiring_.FarEnd(channel); far && *far != channel) {
        consider(*far);
    }
    return earliest;
}

std::optional<std::size_t> SimulatedLine::ReceiverOf(std::size_t channel) const {
    if (endpoints_[channel].loopback) return channel;
    return wiring_.FarEnd(channel);
}

ModemInputs SimulatedLine::InputsOf(std::size_t channel) const {
    return wiring_.InputsOf(channel,
                            [this](std::size_t other) { return endpoints_[other].outputs; });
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
    busy_ = true;
    to.client->Received(SurvivingBits(character.byte, character.settings, to.settings),
                        ReceiveErrors(character.settings, to.settings), now_);
    busy_ = false;
}

}  // namespace portbios
