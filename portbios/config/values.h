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

// What names a pair where a port could stand: "pair:modem".
inline constexpr std::string_view kPairPrefix = "pair:";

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

// A pair's two ends, separated by a comma, with its name in front when it
// has one ('=' or blanks after it): "pty:/tmp/a,pty:/tmp/b",
// "modem=rfc2217://:7000,rfc2217://:7001". A name is letters, digits and
// "-_."; a pair given none has an empty one here. Nullopt for a bad name or
// an end ParseServeTarget refuses.
std::optional<PairConfig> ParsePair(std::string_view value);

// Whether `name` may name a pair.
bool IsPairName(std::string_view name);

// Ports and the faults their lines are given: "N FAULTS" or "N=FAULTS", N a
// port, a range or a list ("0-3=ber=1e-4,drop=0.01"), or pair:NAME for a
// pair's line. Nullopt with the reason in `error`.
std::optional<std::vector<ImpairConfig>> ParseImpair(std::string_view value, std::string& error);

}  // namespace portbios
