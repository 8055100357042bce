// Where the adapter tells what happens on its lines, for the engineer who
// reads a session back: breaks, line errors, characters lost, flow control
// holding a transmitter back and letting it go. The daemon writes them to its
// trace (--trace); the tests record them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace portbios {

enum class LineEventKind {
    BreakSent,
    BreakReceived,
    FramingError,
    ParityError,
    Overrun,       // a character arrived at a full receive buffer and was lost
    FlowHeld,      // a transmitter was held back (XOFF, CTS/DSR/DCD low, pause)
    FlowReleased,  // and may send again
    ModemChange,
    // On a served port: a client came (detail: its address), was turned
    // away because another has the port, went (its address and why), or
    // changed the far end ("rate 19200", "dtr off").
    ClientConnected,
    ClientRefused,
    ClientDisconnected,
    ClientSettings,
    // What the line brought for the outside was dropped, once for each
    // burst of drops (detail: toward whom); its bytes are counted in the
    // port's status.
    DataDropped,
    // A bound device went wrong (detail: what is wrong, "the tty hung up",
    // "the connection is down") or is well again.
    DeviceFault,
    DeviceRecovered,
    // A fault injected on demand (detail: the kind, the direction and what
    // it did, "ber rx: bit 3 of 0x41").
    Impairment,
};

struct LineEvent {
    std::chrono::steady_clock::time_point time;
    std::uint16_t port = 0;
    LineEventKind kind = LineEventKind::BreakSent;
    std::string detail;  // what the kind alone does not say, e.g. "XOFF", "CTS"
    // On a line between two programs outside, which is no port: the pair's
    // name (`port` then means nothing), and the end it happened at, 'A' or
    // 'B' ('\0' for the line itself: a fault injected).
    std::string pair{};
    char end = '\0';
};

class EventLog {
public:
    virtual void Record(const LineEvent& event) = 0;

protected:
    ~EventLog() = default;
};

// What a program can set on a channel that others watch: its line settings,
// its flow control, its DTR and RTS. A channel tells a change once it has
// taken it into its model, and only when the value differs from the one it
// had: setting what is already set tells nothing.
enum class ChannelSetting : std::uint8_t { Line, Flow, Outputs };

struct SettingsChange {
    std::chrono::steady_clock::time_point time;
    std::uint16_t port = 0;
    ChannelSetting what = ChannelSetting::Line;
};

class SettingsLog {
public:
    virtual void SettingsChanged(const SettingsChange& change) = 0;

protected:
    ~SettingsLog() = default;
};

// The name of a kind as the trace writes it ("break_sent", "overrun", ...).
const char* LineEventName(LineEventKind kind);

}  // namespace portbios
