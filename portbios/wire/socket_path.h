// Where the resident port BIOS listens: one answer for the daemon and for
// every program that talks to it.
//
// In order: $PORTBIOS_SOCKET when set (tests, several adapters side by side);
// else portbiosd.sock in $XDG_RUNTIME_DIR when that is a directory of this
// user's; else portbiosd.sock in a private folder /tmp/portbios-<uid>, made
// with mode 0700 when missing and refused unless it is this user's own
// directory with exactly that mode (another user could otherwise stand in
// for the port BIOS or listen in on it).
#pragma once

#include <string>

namespace portbios {

struct SocketPath {
    std::string path;   // set when `error` is empty
    std::string error;  // why no safe path could be had, for the user

    bool ok() const { return error.empty(); }
};

// What the choice depends on; ResolveSocketPath() reads it from the process.
struct SocketPathInputs {
    const char* portbios_socket = nullptr;  // $PORTBIOS_SOCKET, or null
    const char* xdg_runtime_dir = nullptr;  // $XDG_RUNTIME_DIR, or null
    std::string private_root = "/tmp";      // where the private folder is made
    unsigned uid = 0;
};

SocketPath ResolveSocketPath(const SocketPathInputs& inputs);
SocketPath ResolveSocketPath();

// The lock file that makes one daemon the owner of `socket_path`.
std::string LockPathFor(const std::string& socket_path);

}  // namespace portbios
