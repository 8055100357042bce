// A line between two programs outside (a pair) as `portbiosd status` shows
// it: no port of the adapter, so a table and JSON objects of its own, after
// the ports'. The adapter's side makes it (portbios/adapter/port_status.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "portbios/serial/impairment_plan.h"
#include "portbios/serial/line_settings.h"
#include "portbios/serial/line_signals.h"
#include "portbios/status/status.h"

namespace portbios {

struct PairEndStatus {
    std::string where;  // where it is served: "/tmp/ttyA (/dev/pts/5)", "127.0.0.1:7000"
    std::string fault;  // what keeps it from being served; empty: it is
    // Something outside takes what the line brings: a pty, or a client.
    bool connected = false;
    LineSettings line;     // what its program set
    ModemOutputs outputs;  // its DTR and RTS
    ModemInputs inputs;    // CTS, DSR, DCD, RI as the cable gives them
    bool break_active = false;
    std::uint64_t dropped_bytes = 0;
    PortStatus::Served served;  // as what, where, and who is on it

    bool operator==(const PairEndStatus&) const = default;
};

struct PairStatus {
    std::string name;
    std::array<PairEndStatus, 2> ends;  // A, B
    // The faults of its line with the seed in use; empty: a clean line. And
    // how many of each kind were injected (by FaultKind).
    std::string impairment;
    FaultCounts faults{};

    bool operator==(const PairStatus&) const = default;
};

// The table: a header line and one row per end (the pair's name and faults
// on its A row); empty for no pairs.
std::string PairTable(const std::vector<PairStatus>& pairs);

// The pair on one line, as the monitor shows it: "A /tmp/ttyA (/dev/pts/5)
// ok 115200 8N1 DTR RTS CTS DSR DCD | B ... | ber=1e-05 seed=1: ber 2".
std::string PairSummary(const PairStatus& pair);

// One JSON object on one line (no line feed):
// {"pair":"modem","ends":[{"end":"A",...},{"end":"B",...}],"impairment":"","faults":{...}}
std::string PairJson(const PairStatus& pair);

}  // namespace portbios
