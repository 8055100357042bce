// Where a port on the network is, as the daemon's settings write it:
// rfc2217://HOST:PORT, an IPv6 host in brackets ("rfc2217://[::1]:7000").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portbios::rfc2217 {

struct PortAddress {
    std::string host;     // as given, without its brackets; may be empty
    std::string service;  // the TCP port's digits, as given
    std::uint16_t tcp_port = 0;
};

// Nullopt when `target` is not of that form: another scheme, no port, a port
// that is not one to five digits or is over 65535, an IPv6 host outside
// brackets, or empty brackets. What a host or a port of 0 means is the
// caller's.
std::optional<PortAddress> ParsePortAddress(std::string_view target);

}  // namespace portbios::rfc2217
