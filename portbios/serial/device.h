// The seam between a channel and what carries its bytes.
//
// A channel (channel.h) is the port BIOS's model of one port: its buffers,
// settings, status and counters. It does not move a single bit itself: it
// drives a ChannelDevice, and the device calls the channel back through
// DeviceClient when a character may leave or when something arrives. The
// simulated line (lines/simulated_line.h) is the device of a simulated
// channel; a channel bound to a tty (devices/tty/tty_device.h) sits behind
// the same two interfaces.
//
// Every operation that changes the device tells whether the device did it
// (Outcome). When it could not, the channel keeps its model as it was
// and the call that asked for it fails, so that what the model says is
// always what the device does. A device whose far end must confirm a change
// (a device server answers each setting) may say neither yet: the change is
// pending, and the device tells the channel how it ended later, when the
// answer arrives on its descriptor or its time limit passes. Nothing waits
// for it meanwhile: the daemon goes on, and the call that asked is served
// again once the device has moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "portbios/base/clock.h"
#include "portbios/serial/channel_settings.h"
#include "portbios/serial/line_settings.h"
#include "portbios/serial/line_signals.h"
#include "portbios/serial/outcome.h"

namespace portbios {

// What a device asks of, and tells, the channel it serves. What it tells
// comes with `at`, the moment it happened: when the device read it, or, on
// a simulated line, when the character finished.
class DeviceClient {
public:
    // The next character to put on the line, taken from the channel; nullopt
    // when there is none or the channel holds its transmitter back. An XON
    // or XOFF the channel has to send comes first.
    virtual std::optional<std::uint8_t> NextTransmitByte() = 0;
    // An XON or XOFF the channel has to send, taken from it, for a device
    // that can send it ahead of what it already holds. Nullopt: none.
    virtual std::optional<std::uint8_t> NextFlowCharacter() { return std::nullopt; }
    // As NextTransmitByte, as many as fit in `into`; returns how many. A
    // device that moves blocks (a tty) takes them so, at one call's cost.
    virtual std::size_t NextTransmitBlock(std::span<std::uint8_t> into) {
        std::size_t taken = 0;
        while (taken < into.size()) {
            const std::optional<std::uint8_t> byte = NextTransmitByte();
            if (!byte) break;
            into[taken++] = *byte;
        }
        return taken;
    }
    // What NextTransmitBlock would give now, as many as fit in `into`,
    // looked at and left where they are; returns how many. 0 while an XON
    // or XOFF waits to go or the transmitter is held: those go one by one.
    // A line that moves runs of characters (the simulated line) looks
    // first, to see how far the run may go.
    virtual std::size_t PeekTransmitBlock(std::span<std::uint8_t> /*into*/) const { return 0; }
    // How many of the leading `bytes`, arriving now without errors, would
    // only be stored: none of them is a flow character the client acts on,
    // none is lost, none brings the receive buffer to its high water mark.
    // Those the line may hand over in one ReceivedBlock, their moments
    // told by none; the one after them arrives on its own, at its time.
    virtual std::size_t QuietRun(std::span<const std::uint8_t> /*bytes*/) const { return 0; }
    // A character arrived; `errors` are line status error bits (parity,
    // framing) the receiver found in it.
    virtual void Received(std::uint8_t byte, std::uint8_t errors, TimePoint at) = 0;
    // Characters that arrived without errors, in order: as Received for
    // each.
    virtual void ReceivedBlock(std::span<const std::uint8_t> bytes, TimePoint at) {
        for (const std::uint8_t byte : bytes) Received(byte, 0, at);
    }
    // The line went into break.
    virtual void BreakReceived(TimePoint at) = 0;
    // One or more of the inputs changed; `inputs` is how they now stand.
    virtual void InputsChanged(ModemInputs inputs, TimePoint at) = 0;
    // Errors (parity, framing) the far end's receiver reports apart from the
    // characters they came with (a device server tells them when it finds
    // them): latched and counted as a character's are.
    virtual void ErrorsReceived(std::uint8_t /*errors*/, TimePoint /*at*/) {}
    // The device's own receiver lost characters before the channel saw them
    // (a UART's overrun, the driver's buffer overflowing): `lost` times.
    virtual void ReceiverOverrun(unsigned /*lost*/) {}
    // A change the device answered Pending has ended: taken by the far end
    // or not. Told once for each, in the order they were asked.
    virtual void ChangeAnswered(bool /*accepted*/, TimePoint /*at*/) {}

protected:
    ~DeviceClient() = default;
};

// Flow control a device may carry out itself, closer to the wire than the
// channel can (a tty's kernel stops its output within a character). What
// the device carries out, the channel leaves alone, so that nothing is done
// twice.
enum class DeviceFlow : std::uint8_t {
    // Stops sending on the peer's XOFF until its XON, and takes both off the
    // line: the channel never sees them.
    TransmitXonXoff,
    // Holds its output while CTS is low.
    TransmitCts,
};

class ChannelDevice {
public:
    virtual ~ChannelDevice() = default;

    // The changes; each may answer Pending (Outcome). A device takes a
    // change asked while an earlier one is pending after it, in order.
    virtual Outcome ApplySettings(const LineSettings& settings) = 0;
    virtual Outcome SetOutputs(ModemOutputs outputs) = 0;
    // Holds the line in break, or lets it go.
    virtual Outcome SetBreak(bool on) = 0;
    // Turns the channel's transmit back to its own receive.
    virtual Outcome SetLoopback(bool on) = 0;

    virtual ModemInputs Inputs() const = 0;
    // A character is on the wire: the transmitter is not idle.
    virtual bool Sending() const = 0;

    // The channel has characters to send, or may send again: the device
    // takes them through NextTransmitByte when it can.
    virtual void TransmitReady() = 0;

    // A device with a file descriptor of its own (a tty, a network
    // connection) adds it to the daemon's event loop itself, given at its
    // making, and its timers too: the loop tells it when the descriptor is
    // ready or a timer is due, and it tells the channel what came.

    // What a device that does things itself adds to the channel's model.
    // The defaults are those of a device that leaves everything to the
    // channel.

    // The settings the device actually holds, read back from it after
    // ApplySettings: a driver may quietly keep another word length or
    // parity. Nullopt: exactly what was applied.
    virtual std::optional<LineSettings> HeldSettings() const { return std::nullopt; }
    // Flow control the device carries out itself (a tty's XON/XOFF and
    // RTS/CTS on transmit); Failed when it cannot carry out what `flow` asks
    // for.
    virtual Outcome ApplyFlow(const FlowControl& /*flow*/) { return Outcome::Done; }
    // Whether the device carries out `flow` itself once ApplyFlow has
    // switched it on; the channel then does not.
    virtual bool CarriesOut(DeviceFlow /*flow*/) const { return false; }
    // The channel's transmit is paused (0x17) or resumed: a device that
    // holds characters already taken (a driver's output queue) holds them
    // too.
    virtual void HoldTransmit(bool /*hold*/) {}
    // Characters taken from the channel that have not left yet (a driver's
    // output queue): they still count as waiting to be sent.
    virtual std::size_t TransmitBacklog() const { return 0; }
    // Characters are still leaving that should before the device is let go
    // (its owner's loop turns on for them, a bounded time, at the daemon's
    // end); the device never waits for them itself.
    virtual bool Draining() const { return false; }
    // A device that watches something by polling (modem lines, the driver's
    // counters) or waits for an answer will have moved by this time (its
    // own timer is due then): a call waiting on it is served again by then.
    virtual std::optional<TimePoint> NextDeadline() const { return std::nullopt; }

    // What a device reached over a connection (a port on a device server)
    // adds.

    // Asked before every call on the channel: Done when the device can serve
    // it; Failed while it cannot (its connection is down), and the call
    // fails; Pending while it connects, and the call waits for it. A device
    // that lost its connection starts making it again here once its
    // back-off has passed.
    virtual Outcome Usable(TimePoint /*now*/) { return Outcome::Done; }
    // The channel emptied its receive or transmit buffer: a device with
    // buffers of its own empties them too.
    virtual void PurgeReceive() {}
    virtual void PurgeTransmit() {}
    // The channel's receive is paused (0x18) or resumed: a device that can
    // hold its own source back (a server's output) does so.
    virtual void HoldReceive(bool /*hold*/) {}

    // What is wrong with the device now, in a few words ("the tty hung
    // up", "the connection is down"), for `portbiosd status`; empty while it
    // is well. Looking changes nothing.
    virtual std::string Fault() const { return {}; }
    // Why the change it refused last was refused, in a few words ("the
    // server did not answer DTR and RTS within 1000 ms"), for the command
    // that asked for it; empty when there is no more to say than that it
    // was not done.
    virtual std::string Refusal() const { return {}; }
};

}  // namespace portbios
