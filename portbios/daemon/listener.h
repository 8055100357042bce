// The daemon's listening socket: a Unix-domain socket that is the user's
// alone (0600), removed when the daemon ends while its path still names it.
#pragma once

#include <string>

#include "portbios/base/unique_fd.h"
#include "portbios/daemon/made_file.h"

namespace portbios::daemon {

class Listener {
public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds a fresh, non-blocking socket at `path` and listens on it,
    // replacing a socket left there by a daemon that was killed; only the
    // holder of the instance lock calls this. False, with the problem
    // printed, when that cannot be done.
    bool Open(const std::string& path);
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;  // closed after the socket file is removed
    MadeFile file_;
};

}  // namespace portbios::daemon
