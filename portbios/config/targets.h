// The grammar of the places a port is bound to or served on, parsed once
// here into what the devices and served ports take (port_target.h).
#pragma once

#include <optional>
#include <string_view>

#include "portbios/serial/port_target.h"

namespace portbios {

// rfc2217://HOST:PORT, with a host and a TCP port from 1, for a port on a
// device server; anything else that names a file, for a tty. Nullopt for
// an empty target, one that names a device server badly, or a path with a
// NUL byte.
std::optional<DeviceTarget> ParseDeviceTarget(std::string_view text);

// rfc2217://ADDRESS:PORT or, for plain bytes, tcp://ADDRESS:PORT (no
// address: 127.0.0.1; TCP port 0: one the system picks), or pty:LINK with a
// link's path. Nullopt for anything else.
std::optional<ServeTarget> ParseServeTarget(std::string_view text);

}  // namespace portbios
