// Where a port's bytes go beyond the adapter: the device a bound port is
// carried by, and the place a served port is offered. The configuration
// parses them once (portbios/config/targets.h); the devices and the served
// ports take them as parsed.
#pragma once

#include <cstdint>
#include <string>

namespace portbios {

// A port on the network, as the settings write it: rfc2217://HOST:PORT, an
// IPv6 host in brackets ("rfc2217://[::1]:7000").
struct NetworkPlace {
    std::string host;     // without its brackets
    std::string service;  // the TCP port's digits, as written
    std::uint16_t tcp_port = 0;
};

// What carries a bound port.
struct DeviceTarget {
    enum class Kind : std::uint8_t {
        Tty,      // the tty at the path `text`
        Network,  // the port on a device server at `server`
    };
    Kind kind = Kind::Tty;
    std::string text;     // as written: a device path, or rfc2217://HOST:PORT
    NetworkPlace server;  // Network: a host, and a TCP port from 1
};

// Where a served port is offered.
struct ServeTarget {
    enum class Kind : std::uint8_t {
        Network,  // over RFC 2217 on the TCP port `listen`
        Pty,      // as a pseudo-terminal whose slave `link` names
        Raw,      // as plain bytes on the TCP port `listen`, nothing negotiated
    };
    Kind kind = Kind::Network;
    // As written: rfc2217://ADDRESS:PORT, tcp://ADDRESS:PORT or pty:LINK.
    std::string text;
    NetworkPlace listen;  // Network, Raw: 127.0.0.1 when no address is
                          // written; TCP port 0 for one the system picks
    std::string link;     // Pty: the link's path
};

}  // namespace portbios
