#include "portbios/daemon/listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "portbios/base/log.h"
#include "portbios/wire/unix_address.h"

namespace portbios::daemon {
namespace {

// Connections the kernel holds before the daemon takes them: where a crowd
// arriving together waits, and where newcomers wait while every place is
// taken. As many as the kernel allows (it bounds this by somaxconn); a
// program whose connect finds even that full waits in its connect.
constexpr int kListenBacklog = 65535;

UniqueFd Listen(const std::string& path) {
    const std::optional<sockaddr_un> address = wire::UnixAddress(path);
    if (!address) {
        Log("the socket path %s is too long (at most %zu bytes)", path.c_str(),
            wire::kMaxUnixPathBytes);
        return {};
    }
    // Only a socket is ours to replace: a mistyped path must not cost a file.
    struct stat existing {};
    // lstat does not follow links, so a symbolic link is refused even when it points to a socket.
    if (lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
        Log("refusing to replace %s: it is not a socket", path.c_str());
        return {};
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        Log("cannot remove the old %s: %s", path.c_str(), std::strerror(errno));
        return {};
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        Log("cannot create a socket: %s", std::strerror(errno));
        return {};
    }
    // bind creates the file with the mode the umask leaves: 0777 without 0177 is 0600, so it is
    // never open to others, even briefly. The mask belongs to the whole process and is put back at
    // once.
    mode_t old_mask = umask(0177);
    int bound = bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    int bind_error = errno;
    umask(old_mask);
    if (bound != 0) {
        Log("cannot bind %s: %s", path.c_str(), std::strerror(bind_error));
        return {};
    }
    if (listen(fd.get(), kListenBacklog) != 0) {
        Log("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        return {};
    }
    return fd;
}

}  // namespace

bool Listener::Open(const std::string& path) {
    fd_ = Listen(path);
    // Recorded by path, since fstat on a socket descriptor describes the socket and not its file.
    return fd_.valid() && file_.Record(path);
}

}  // namespace portbios::daemon
