// The simulated lines between the adapter's channels.
//
// Each channel on a simulated connector has an endpoint here, and everything
// that crosses a cable or a loopback plug passes through this one class:
// characters, modem signals and breaks, routed by the wiring (wiring.h) or,
// while a channel's loopback switch is on, back to the channel itself (its
// characters and breaks; its modem lines stay on the wiring). What is sent
// into an open connector is gone.
//
// For now a character crosses at once: the moment its channel offers it, it
// is in the receiver's buffer, and the transmitter is never busy. The time a
// character takes on the line, and what a receiver set to other settings
// makes of it, belong in Pump, Sending and Advance when they come.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "portbios/channel_device.h"
#include "portbios/wiring.h"

namespace portbios {

using TimePoint = std::chrono::steady_clock::time_point;

class SimulatedLine {
public:
    explicit SimulatedLine(Wiring wiring);
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    const Wiring& wiring() const { return wiring_; }

    // The device of `channel`'s endpoint, serving `client`. The device must
    // not outlive the line.
    std::unique_ptr<ChannelDevice> Connect(std::size_t channel, DeviceClient& client);

    void Advance(TimePoint now);
    std::optional<TimePoint> NextDeadline() const;

private:
    class Port;

    struct Endpoint {
        DeviceClient* client = nullptr;
        LineSettings settings;
        ModemOutputs outputs;
        ModemInputs inputs;  // as last told to the client
        bool in_break = false;
        bool loopback = false;
        bool transmit_ready = false;
    };

    // Where what `channel` sends arrives.
    std::optional<std::size_t> ReceiverOf(std::size_t channel) const;
    ModemInputs InputsOf(std::size_t channel) const;
    // Tells `channel` its inputs if they changed.
    void Refresh(std::size_t channel);

    void SetOutputs(std::size_t channel, ModemOutputs outputs);
    void SetBreak(std::size_t channel, bool on);
    void TransmitReady(std::size_t channel);
    // Moves characters until no transmitter has any to offer. Delivering a
    // character may make another channel offer one; those are taken in the
    // same run, never by a nested one.
    void Pump();

    Wiring wiring_;
    std::vector<Endpoint> endpoints_;
    std::vector<std::size_t> ready_;  // endpoints whose transmit_ready is set
    bool pumping_ = false;
};

}  // namespace portbios
