// A file descriptor of a device bound to a channel (a tty, a network port)
// that the daemon waits on beside its clients.
#pragma once

#include "portbios/base/clock.h"

namespace portbios {

struct FdWatch {
    int fd = -1;
    bool want_write = false;  // also wake when it can take output
    // Wake when it can be read; off while its owner has no room for more (a
    // hang-up still wakes it).
    bool want_read = true;
};

}  // namespace portbios
