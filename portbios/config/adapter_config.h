// What the adapter is made of: its boards, the channels on them, what is
// plugged into each channel, and the defaults every channel starts from and
// returns to on reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "portbios/serial/channel_settings.h"
#include "portbios/serial/impairment_plan.h"
#include "portbios/serial/port_target.h"

namespace portbios {

// The most channels an adapter may have: as many as the port BIOS's memory
// has a status block for (resident_memory.h holds it to that).
inline constexpr std::size_t kMaxChannels = 4095;

struct BoardConfig {
    std::uint8_t type = 0;  // AL of 0x06/02, from 1 up
    std::uint8_t irq = 0;
    std::uint16_t window_segment = 0;  // its shared memory window
    std::uint16_t io_port = 0;
    std::uint16_t channels = 0;
    std::uint16_t first_port = 0;  // port number of its first channel
};

// A null-modem cable between two ports.
struct CableConfig {
    std::uint16_t port_a = 0;
    std::uint16_t port_b = 0;
};

// A channel carried by a real device instead of the simulated line: a tty
// (a device path such as /dev/ttyUSB0) or a port on a device server
// (rfc2217://host:port).
struct BindingConfig {
    std::uint16_t port = 0;
    DeviceTarget target;
};

// A port served to programs outside: over RFC 2217 (rfc2217://ADDRESS:PORT)
// or as a pseudo-terminal whose slave a link names (pty:LINK). A served
// port's far end is its client, plugged in instead of a cable or plug.
struct ServeConfig {
    std::uint16_t port = 0;
    ServeTarget target;
};

// A line between two programs outside, neither of them a port of the
// adapter: two served ends (each pty:LINK or rfc2217://ADDRESS:PORT), joined
// by one null-modem cable of the simulated line. It goes by its name, given
// ("pair = modem pty:/tmp/a,pty:/tmp/b") or, when none is, its place among
// the pairs from 0.
struct PairConfig {
    std::string name;
    ServeTarget a;
    ServeTarget b;
};

// Faults a port's line (or a pair's, when `pair` names one) is given from
// the start (impairment_plan.h).
struct ImpairConfig {
    std::uint16_t port = 0;
    std::string pair{};  // empty: the port's
    ImpairmentPlan plan;
};

struct AdapterConfig {
    std::vector<BoardConfig> boards;
    std::vector<CableConfig> cables;
    std::vector<std::uint16_t> loopback_plugs;  // ports with a loopback plug
    std::vector<BindingConfig> bindings;        // ports bound to real devices
    std::vector<ServeConfig> served;            // ports served outside
    std::vector<PairConfig> pairs;              // lines between programs outside
    std::vector<ImpairConfig> impairments;      // at most one a port or pair
    ChannelDefaults channel;
};

// The adapter the daemon runs when it is given no configuration.
AdapterConfig DefaultAdapterConfig();

// What is wrong with `config`, or nullopt when an adapter can be built from
// it.
std::optional<std::string> CheckConfig(const AdapterConfig& config);

}  // namespace portbios
