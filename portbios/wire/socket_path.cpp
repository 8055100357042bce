#include "portbios/wire/socket_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace portbios {
namespace {

constexpr const char* kSocketName = "portbiosd.sock";
constexpr mode_t kPrivateMode = 0700;

bool IsSet(const char* value) {
    return value != nullptr && value[0] != '\0';
}

// A runtime folder is the user's alone: owned by the user and closed to
// everyone else (0700, as the folder of XDG_RUNTIME_DIR must be). One that
// others may write to (XDG_RUNTIME_DIR=/tmp) would let them serve a socket
// of their own there, so it is passed over.
bool IsPrivateDirectory(const char* path, unsigned uid) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & 0077) == 0;
}

std::string OctalMode(mode_t mode) {
    char text[8] = {};
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The folder must be ours and closed to everyone else; it is never followed
// through a symbolic link, which another user could have planted.
SocketPath PrivateFolderPath(const std::string& root, unsigned uid) {
    std::string folder = root + "/portbios-" + std::to_string(uid);
    if (mkdir(folder.c_str(), kPrivateMode) == 0) {
        // The umask may have taken bits away; the mode must be exact.
        chmod(folder.c_str(), kPrivateMode);
    } else if (errno != EEXIST) {
        return {{}, "cannot create " + folder + ": " + std::strerror(errno)};
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
        return {{}, "cannot inspect " + folder + ": " + std::strerror(errno)};
    }
    if (!S_ISDIR(info.st_mode)) {
        return {{}, "refusing " + folder + ": it is not a directory"};
    }
    if (info.st_uid != uid) {
        return {{},
                "refusing " + folder + ": it belongs to uid " + std::to_string(info.st_uid) +
                    ", not to uid " + std::to_string(uid)};
    }
    if ((info.st_mode & 07777) != kPrivateMode) {
        return {
            {},
            "refusing " + folder + ": its mode is " + OctalMode(info.st_mode) + ", expected 0700"};
    }
    return {folder + "/" + kSocketName, {}};
}

}  // namespace

SocketPath ResolveSocketPath(const SocketPathInputs& inputs) {
    if (IsSet(inputs.portbios_socket)) return {inputs.portbios_socket, {}};
    if (IsSet(inputs.xdg_runtime_dir) && IsPrivateDirectory(inputs.xdg_runtime_dir, inputs.uid)) {
        return {std::string(inputs.xdg_runtime_dir) + "/" + kSocketName, {}};
    }
    return PrivateFolderPath(inputs.private_root, inputs.uid);
}

SocketPath ResolveSocketPath() {
    SocketPathInputs inputs;
    inputs.portbios_socket = std::getenv("PORTBIOS_SOCKET");
    inputs.xdg_runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    inputs.uid = getuid();
    return ResolveSocketPath(inputs);
}

std::string LockPathFor(const std::string& socket_path) {
    return socket_path + ".lock";
}

}  // namespace portbios
