/*
 * Builds a Unix-domain socket address from a path once its length is checked.
 */
#include "portbios/wire/unix_address.h"

#include <cerrno>
#include <cstring>

namespace portbios::wire {

std::optional<sockaddr_un> UnixAddress(const std::string& path) {
    if (path.size() > kMaxUnixPathBytes) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The check above leaves room for the terminating NUL, the extra byte copied here.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace portbios::wire
