// The grammar of the values in the daemon's configuration, the same in a
// file and on the command line: on/off switches, cables and bindings, and
// the numbers and port lists of wire/words.h. Each parser takes the whole
// value (surrounding blanks allowed) and gives nullopt for anything else, so
// that "9600 baud" is no rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "portbios/config/adapter_config.h"
#include "portbios/wire/words.h"

namespace portbios {

// on/off, yes/no, true/false, 1/0.
std::optional<bool> ParseSwitch(std::string_view value);

// Two port numbers separated by a comma or blanks: "0 1", "0,1".
std::optional<CableConfig> ParseCable(std::string_view value);

// A port and its target, separated by '=' or blanks: "3=/dev/ttyUSB0",
// "3 rfc2217://host:2217". Nullopt for a target ParseDeviceTarget refuses.
std::optional<BindingConfig> ParseBinding(std::string_view value);

// A port or a range of ports and where to serve them, separated by '=' or
// blanks: "0=rfc2217://127.0.0.1:7000", "0-15=rfc2217://:7000",
// "2 pty:/tmp/ttyPB2". A range serves its ports on consecutive TCP ports
// from the one named, or on links named by the one given with the port
// number after it ("pty:/tmp/ttyPB" gives /tmp/ttyPB0 ...). Nullopt for a
// bad range, a target ParseServeTarget refuses, or TCP ports that would run
// past 65535.
std::optional<std::vector<ServeConfig>> ParseServe(std::string_view value);

// Ports and the faults their lines are given: "N FAULTS" or "N=FAULTS", N a
// port, a range or a list ("0-3=ber=1e-4,drop=0.01"). Nullopt with the
// reason in `error`.
std::optional<std::vector<ImpairConfig>> ParseImpair(std::string_view value, std::string& error);

}  // namespace portbios
