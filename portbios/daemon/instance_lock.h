// One daemon per socket: the lock file PATH.lock, held with flock for the
// daemon's life, names its pid. A daemon that finds the lock taken leaves
// quietly, since the one holding it serves that socket. A socket file left
// behind by a daemon that was killed never blocks a start: whoever holds the
// lock owns the path.
#pragma once

#include <functional>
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

    // Called once a file at the path is open and before it is locked: the
    // moment a daemon that is ending may remove the file and another start
    // make a new one, which the lock's check after locking is there for.
    // For the tests that make that moment happen; none by default.
    void OnOpened(std::function<void()> hook) { on_opened_ = std::move(hook); }

private:
    std::function<void()> on_opened_;
    UniqueFd fd_;  // closed last: the file goes while it is still locked
    MadeFile file_;
};

}  // namespace portbios::daemon
