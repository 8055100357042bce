// The seam between a channel and what carries its bytes.
//
// A channel (channel.h) is the port BIOS's model of one port: its buffers,
// settings, status and counters. It does not move a single bit itself: it
// drives a ChannelDevice, and the device calls the channel back through
// DeviceClient when a character may leave or when something arrives. The
// simulated line (line_simulated.h) is the device of every channel for now; a
// channel bound to a tty will sit behind the same two interfaces.
//
// Every operation that changes the device tells whether the device could do
// it. When it could not, the channel keeps its model as it was and the call
// that asked for it fails, so that what the model says is always what the
// device does.
#pragma once

#include <cstdint>
#include <optional>

#include "portbios/fd_watch.h"
#include "portbios/line_settings.h"
#include "portbios/line_signals.h"

namespace portbios {

// What a device asks of, and tells, the channel it serves.
class DeviceClient {
public:
    // The next character to put on the line, taken from the channel; nullopt
    // when there is none or the channel holds its transmitter back.
    virtual std::optional<std::uint8_t> NextTransmitByte() = 0;
    // A character arrived; `errors` are line status error bits (parity,
    // framing) the receiver found in it.
    virtual void Received(std::uint8_t byte, std::uint8_t errors) = 0;
    // The line went into break.
    virtual void BreakReceived() = 0;
    // One or more of the inputs changed; `inputs` is how they now stand.
    virtual void InputsChanged(ModemInputs inputs) = 0;

protected:
    ~DeviceClient() = default;
};

class ChannelDevice {
public:
    virtual ~ChannelDevice() = default;

    virtual bool ApplySettings(const LineSettings& settings) = 0;
    virtual bool SetOutputs(ModemOutputs outputs) = 0;
    // Holds the line in break, or lets it go.
    virtual bool SetBreak(bool on) = 0;
    // Turns the channel's transmit back to its own receive.
    virtual bool SetLoopback(bool on) = 0;

    virtual ModemInputs Inputs() const = 0;
    // A character is on the wire: the transmitter is not idle.
    virtual bool Sending() const = 0;

    // The channel has characters to send, or may send again: the device
    // takes them through NextTransmitByte when it can.
    virtual void TransmitReady() = 0;

    // A device with a file descriptor of its own (a tty, a network
    // connection) names it here; the daemon waits on it and calls OnReady
    // when it is readable, writable (if asked for) or hung up.
    virtual std::optional<FdWatch> Watch() const { return std::nullopt; }
    virtual void OnReady(TimePoint /*now*/) {}
};

}  // namespace portbios
