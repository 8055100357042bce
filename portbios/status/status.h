// What `portbiosd status` shows and a monitor is fed: every port of the
// adapter as it stands, read without changing anything (no latch is
// cleared, no event word taken; the adapter's side makes it,
// portbios/adapter/port_status.h), as a table with one row per port or as
// one JSON object per port and line. Its fields are described once, in
// fields.h. The JSON's field names are stable; the README lists them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "portbios/serial/channel_settings.h"
#include "portbios/serial/impairment_plan.h"
#include "portbios/serial/line_settings.h"
#include "portbios/serial/line_signals.h"

namespace portbios {

// Rows of cells, the header's first, in columns as wide as their widest,
// two spaces apart; no line ends in a space.
std::string Aligned(const std::vector<std::vector<std::string>>& rows);

struct PortStatus {
    std::uint16_t port = 0;
    // What carries it: "cable", "loopback", "none" (the simulated line,
    // unwired), "bound" to `device` (a tty path or rfc2217://...), or
    // "served" outside as `served`.
    std::string wiring;
    std::optional<std::uint16_t> peer;  // the port at the cable's other end
    std::string device;
    std::string fault;  // what is wrong with the device; empty: it is well
    // What the port's served outside (a client, a pty's program) could not
    // take and was dropped.
    std::uint64_t dropped_bytes = 0;
    LineSettings line;
    ModemOutputs outputs;
    ModemInputs inputs;
    FlowControl flow;
    std::string transmit_held_by;  // "pause", "XOFF", "CTS"...; empty: it may send
    bool holding_peer_off = false;
    std::size_t receive_count = 0;
    std::size_t receive_capacity = 0;
    std::size_t transmit_count = 0;
    std::size_t transmit_capacity = 0;
    WaterMarks marks;
    std::uint8_t line_status = 0;   // as 0x03 would give it, unlatched by nothing
    std::uint8_t modem_status = 0;  // likewise
    std::array<std::uint16_t, kCounterCount> counters{};
    bool loopback = false;
    bool transmit_paused = false;
    bool receive_paused = false;
    bool break_active = false;
    std::uint16_t event_mask = 0;
    bool event_reporting = false;
    std::uint16_t event_word = 0;  // events noted and not yet taken
    std::uint8_t receive_timeout_10ms = 0;
    // The faults its line is given, with the seed in use ("ber=0.0001
    // seed=7"); empty: a clean line. And how many of each kind were
    // injected since they were given (by FaultKind).
    std::string impairment;
    FaultCounts faults{};
    // A port served outside: as what ("rfc2217", "tcp", "pty"), where
    // ("127.0.0.1:7000", "/tmp/ttyPB4") and what that leads to (a pty's
    // slave); who is on it now (its address, or how a pty is held), since
    // when, and the settings it gave ("9600 8N1"). Empty texts: none.
    struct Served {
        std::string kind;
        std::string at;
        std::string leads;
        std::string client;
        std::int64_t since_ms = 0;  // the wall clock, since the epoch
        std::string client_line;

        bool operator==(const Served&) const = default;
    } served;

    bool operator==(const PortStatus&) const = default;
};

// The table: a header line and one row per port.
std::string StatusTable(const std::vector<PortStatus>& ports);

// One JSON object on one line (no line feed).
std::string StatusJson(const PortStatus& port);

// What is served where (`portbiosd status --served`): a header line and a
// row for each port among `ports` that is served and for each end of a pair
// (`pair:NAME A`), and the same as JSON, its port (or its pair and end) and
// what is served. A pair's end: `pair` its pair's name, `end` "A" or "B".
struct ServedEnd {
    std::string pair;
    std::string end;
    PortStatus::Served served;
};
std::string ServedTable(const std::vector<PortStatus>& ports,
                        const std::vector<ServedEnd>& ends = {});
std::string ServedJson(const PortStatus& port);
std::string ServedJson(const ServedEnd& end);

// "19200 7E1", as people write line settings.
std::string SettingsText(const LineSettings& line);

}  // namespace portbios
