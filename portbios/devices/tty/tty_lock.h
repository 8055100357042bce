// Claims a serial device the way serial programs do, so that no two of them
// talk on one line: flock(LOCK_EX) on the open device, and the lock file
// LCK..name holding our pid in the system's lock folder (/run/lock, else
// /var/lock).
//
// The lock file is taken only where it can be done safely without special
// rights: when the folder is missing or not writable for us, the flock
// alone guards the device. A lock file whose pid no longer runs is stale
// and taken over. The name is the device's path below /dev, symbolic links
// resolved, with '/' as '_' (LCK..ttyUSB0, LCK..pts_3).
#pragma once

#include <optional>
#include <string>

namespace portbios {

class TtyLock {
public:
    // Locks the device open on `fd` at `path`. On failure, `error` says why
    // (another program holds it, and which when the lock file says).
    static std::optional<TtyLock> Take(int fd, const std::string& path, std::string& error);

    TtyLock(TtyLock&& other) noexcept;
    TtyLock& operator=(TtyLock&&) = delete;
    TtyLock(const TtyLock&) = delete;
    ~TtyLock();  // removes the lock file; the flock goes with the descriptor

    // The lock file held, if any.
    const std::string& lock_file() const { return lock_file_; }

    // Where the lock file of `path` goes; empty when no folder fits.
    static std::string LockFileFor(const std::string& path);

private:
    explicit TtyLock(std::string lock_file) : lock_file_(std::move(lock_file)) {}
    std::string lock_file_;
};

}  // namespace portbios
