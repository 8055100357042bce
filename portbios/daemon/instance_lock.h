// One daemon per socket: the lock file PATH.lock, held with flock for the
// daemon's life, names its pid. A daemon that finds the lock taken leaves
// quietly, since the one holding it serves that socket. A socket file left
// behind by a daemon that was killed never blocks a start: whoever holds the
// lock owns the path.
#pragma once

#include <string>

#include "portbios/base/unique_fd.h"
#include "portbios/daemon/made_file.h"

namespace portbios::daemon {

enum class LockOutcome { Taken, HeldByAnother, Failed };

class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock file at `lock_path` and writes this process's pid into
    // it. Failed: the problem has been printed. Once taken, the lock file is
    // removed (while it is still ours) and then let go when this ends.
    LockOutcome Take(const std::string& lock_path);

private:
    UniqueFd fd_;  // closed last: the file goes while it is still locked
    MadeFile file_;
};

}  // namespace portbios::daemon
