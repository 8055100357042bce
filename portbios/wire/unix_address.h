// The address of a Unix-domain socket at a path, for the daemon that listens
// there and for every program and tool that connects to it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <optional>
#include <string>

namespace portbios::wire {

// The longest path an address holds, its terminating NUL not counted.
inline constexpr std::size_t kMaxUnixPathBytes = sizeof(sockaddr_un::sun_path) - 1;

// The address, or none (errno ENAMETOOLONG) when the path is too long for
// one: a path cut short would name another socket.
std::optional<sockaddr_un> UnixAddress(const std::string& path);

}  // namespace portbios::wire
