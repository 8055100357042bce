// A file descriptor of a device bound to a channel (a tty, a network port)
// that the daemon waits on beside its clients.
#pragma once

#include <chrono>

namespace portbios {

using TimePoint = std::chrono::steady_clock::time_point;

struct FdWatch {
    int fd = -1;
    bool want_write = false;  // also wake when it can take output
};

}  // namespace portbios
