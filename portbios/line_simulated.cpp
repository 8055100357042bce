/*
 * Moves characters, modem signals and breaks from one channel's endpoint to another's as soon as
 * they are offered. A channel acts through its Port, which changes the shared endpoint state or
 * hands the call on to the line; the line finds who is affected and calls that endpoint's client.
 * Characters are pulled: a ready transmitter is queued, and Pump asks its client for bytes until
 * it returns none.
 */
#include "portbios/line_simulated.h"

namespace portbios {

class SimulatedLine::Port final : public ChannelDevice {
public:
    Port(SimulatedLine& line, std::size_t channel) : line_(line), channel_(channel) {}

    bool ApplySettings(const LineSettings& settings) override {
        Self().settings = settings;
        return true;
    }
    bool SetOutputs(ModemOutputs outputs) override {
        line_.SetOutputs(channel_, outputs);
        return true;
    }
    bool SetBreak(bool on) override {
        line_.SetBreak(channel_, on);
        return true;
    }
    bool SetLoopback(bool on) override {
        Self().loopback = on;
        return true;
    }
    ModemInputs Inputs() const override { return line_.InputsOf(channel_); }
    bool Sending() const override { return false; }
    void TransmitReady() override { line_.TransmitReady(channel_); }

private:
    Endpoint& Self() { return line_.endpoints_[channel_]; }

    SimulatedLine& line_;
    std::size_t channel_ = 0;
};

SimulatedLine::SimulatedLine(Wiring wiring)
    : wiring_(std::move(wiring)), endpoints_(wiring_.size()) {}

SimulatedLine::~SimulatedLine() = default;

std::unique_ptr<ChannelDevice> SimulatedLine::Connect(std::size_t channel, DeviceClient& client) {
    // at() throws on a channel the wiring does not have, before a Port exists; the other methods
    // index endpoints_ without a check and rely on this.
    endpoints_.at(channel).client = &client;
    return std::make_unique<Port>(*this, channel);
}

void SimulatedLine::Advance(TimePoint /*now*/) {}

std::optional<TimePoint> SimulatedLine::NextDeadline() const {
    return std::nullopt;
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
    if (endpoint.client != nullptr) endpoint.client->InputsChanged(inputs);
}

void SimulatedLine::SetOutputs(std::size_t channel, ModemOutputs outputs) {
    endpoints_[channel].outputs = outputs;
    // With a loopback plug the far end is the channel itself, so changing its outputs refreshes
    // its own inputs.
    if (const std::optional<std::size_t> far = wiring_.FarEnd(channel)) Refresh(*far);
}

void SimulatedLine::SetBreak(std::size_t channel, bool on) {
    Endpoint& endpoint = endpoints_[channel];
    // Only the step from off to on is reported: on, on, off, on tells the receiver of two breaks.
    const bool starts = on && !endpoint.in_break;
    endpoint.in_break = on;
    if (!starts) return;
    if (const std::optional<std::size_t> receiver = ReceiverOf(channel)) {
        if (DeviceClient* client = endpoints_[*receiver].client) client->BreakReceived();
    }
}

void SimulatedLine::TransmitReady(std::size_t channel) {
    Endpoint& endpoint = endpoints_[channel];
    if (!endpoint.transmit_ready) {
        endpoint.transmit_ready = true;
        ready_.push_back(channel);
    }
    // A client called by Pump may come back here; its channel is then just queued, and the loop
    // already running takes it.
    if (!pumping_) Pump();
}

void SimulatedLine::Pump() {
    pumping_ = true;
    while (!ready_.empty()) {
        const std::size_t channel = ready_.back();
        ready_.pop_back();
        Endpoint& sender = endpoints_[channel];
        // Cleared before the client is called, so that a request made during delivery queues the
        // channel again.
        sender.transmit_ready = false;
        if (sender.client == nullptr) continue;
        while (const std::optional<std::uint8_t> byte = sender.client->NextTransmitByte()) {
            // Looked up again for each byte, so a loopback switched during the run applies from
            // the next one. Without a receiver the loop still drains the sender.
            const std::optional<std::size_t> receiver = ReceiverOf(channel);
            if (!receiver) continue;  // an open connector: the character is gone
            if (DeviceClient* client = endpoints_[*receiver].client) client->Received(*byte, 0);
        }
    }
    pumping_ = false;
}

}  // namespace portbios
