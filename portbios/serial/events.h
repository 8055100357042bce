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
};

struct LineEvent {
    std::chrono::steady_clock::time_point time;
    std::uint16_t port = 0;
    LineEventKind kind = LineEventKind::BreakSent;
    std::string detail;  // what the kind alone does not say, e.g. "XOFF", "CTS"
};

class EventLog {
public:
    virtual void Record(const LineEvent& event) = 0;

protected:
    ~EventLog() = default;
};

// The name of a kind as the trace writes it ("break_sent", "overrun", ...).
const char* LineEventName(LineEventKind kind);

}  // namespace portbios
