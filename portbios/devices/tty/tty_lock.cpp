#include "portbios/devices/tty/tty_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace portbios {
namespace {

constexpr const char* kLockFolders[] = {"/run/lock", "/var/lock"};

// A lock file is a regular file; anything else at its path (a FIFO, which
// an open would wait on for a writer) is opened without waiting and known.
bool IsRegularFile(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<pid_t> PidIn(const std::string& lock_file) {
    const int fd = open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    if (!IsRegularFile(fd)) {
        close(fd);
        return std::nullopt;
    }
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return std::nullopt;
    long pid = 0;
    if (std::sscanf(text, "%ld", &pid) != 1 || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool Running(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

enum class Create { Made, Exists, Unavailable };

Create MakeLockFile(const std::string& lock_file) {
    const int fd =
        open(lock_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno == EEXIST ? Create::Exists : Create::Unavailable;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    close(fd);
    if (!written) {
        unlink(lock_file.c_str());
        return Create::Unavailable;
    }
    return Create::Made;
}

}  // namespace

std::string TtyLock::LockFileFor(const std::string& path) {
    // Named after the device itself: a symbolic link to it (a udev name
    // such as /dev/serial/by-id/...) names the same lock as the device.
    std::string name = path;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        name = resolved;
        std::free(resolved);
    }
    if (name.starts_with("/dev/")) name.erase(0, 5);
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    for (const char* folder : kLockFolders) {
        if (access(folder, W_OK) == 0) return std::string(folder) + "/LCK.." + name;
    }
    return {};
}

std::optional<TtyLock> TtyLock::Take(int fd, const std::string& path, std::string& error) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        error = errno == EWOULDBLOCK ? "in use: another program holds its lock"
                                     : std::string("cannot lock it: ") + std::strerror(errno);
        return std::nullopt;
    }
    const std::string lock_file = LockFileFor(path);
    if (lock_file.empty()) return TtyLock(std::string());
    // Two rounds: a stale file is removed in the first and ours made in the
    // second.
    for (int round = 0; round < 2; ++round) {
        switch (MakeLockFile(lock_file)) {
            case Create::Made:
                return TtyLock(lock_file);
            case Create::Unavailable:
                return TtyLock(std::string());
            case Create::Exists:
                break;
        }
        struct stat status {};
        if (lstat(lock_file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            error = "in use: " + lock_file + " is there and is not a lock file";
            return std::nullopt;
        }
        const std::optional<pid_t> holder = PidIn(lock_file);
        if (holder && *holder != getpid() && Running(*holder)) {
            error = "in use: process " + std::to_string(*holder) + " holds " + lock_file;
            return std::nullopt;
        }
        if (unlink(lock_file.c_str()) != 0 && errno != ENOENT) {
            error = "in use: cannot remove the stale " + lock_file + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }
    error = "in use: " + lock_file + " keeps coming back";
    return std::nullopt;
}

TtyLock::TtyLock(TtyLock&& other) noexcept : lock_file_(std::move(other.lock_file_)) {
    other.lock_file_.clear();
}

TtyLock::~TtyLock() {
    // Only while it is still ours: a lock file of another pid stays.
    if (!lock_file_.empty() && PidIn(lock_file_) == getpid()) unlink(lock_file_.c_str());
}

}  // namespace portbios
