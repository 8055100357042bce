#include "portbios/daemon/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "portbios/base/log.h"

namespace portbios::daemon {

// A lock file removed by a daemon that was ending while we opened it is not
// ours to hold: then the lock is taken again on the file now at the path.
LockOutcome InstanceLock::Take(const std::string& lock_path) {
    // Each retry follows a daemon that removed the file as we opened it;
    // more than a couple in a row do not happen, so ten give up only on a
    // path that something else keeps replacing.
    constexpr int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd fd(
            open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (!fd.valid()) {
            Log("cannot open the lock file %s: %s", lock_path.c_str(), std::strerror(errno));
            return LockOutcome::Failed;
        }
        // Only a lock file of this user's says a daemon of this user's
        // serves the socket; another user's (in a shared folder) is no
        // reason to stand back and leave the socket to whoever serves it.
        struct stat opened {};
        if (fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
            Log("refusing the lock file %s: not a regular file", lock_path.c_str());
            return LockOutcome::Failed;
        }
        if (opened.st_uid != geteuid()) {
            Log("refusing the lock file %s: it belongs to uid %u, not to uid "
                "%u",
                lock_path.c_str(), static_cast<unsigned>(opened.st_uid),
                static_cast<unsigned>(geteuid()));
            return LockOutcome::Failed;
        }
        if (on_opened_) on_opened_();
        while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return LockOutcome::HeldByAnother;
            Log("cannot lock %s: %s", lock_path.c_str(), std::strerror(errno));
            return LockOutcome::Failed;
        }
        struct stat held {};
        struct stat at_path {};
        if (fstat(fd.get(), &held) != 0 || stat(lock_path.c_str(), &at_path) != 0 ||
            held.st_dev != at_path.st_dev || held.st_ino != at_path.st_ino) {
            continue;
        }
        std::string pid_text = std::to_string(getpid()) + "\n";
        if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), pid_text.data(), pid_text.size(), 0) !=
                                               static_cast<ssize_t>(pid_text.size())) {
            Log("cannot write the lock file %s: %s", lock_path.c_str(), std::strerror(errno));
            return LockOutcome::Failed;
        }
        fd_ = std::move(fd);
        file_.Record(lock_path, fd_.get());
        return LockOutcome::Taken;
    }
    Log("the lock file %s keeps changing", lock_path.c_str());
    return LockOutcome::Failed;
}

}  // namespace portbios::daemon
