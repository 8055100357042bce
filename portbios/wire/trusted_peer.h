// Who may talk to whom on the daemon's socket: one rule, applied by both
// ends. The daemon serves only a client of its own user or root, and a
// client (a program, a command, the monitor) talks only to a daemon of its
// own user or root: anyone else's could answer what it liked, or read
// what it was told. Root may talk to every user's port BIOS, as it could
// reach the adapter anyway. Who is at the other end is what the kernel
// says of it (SO_PEERCRED), never what the peer says of itself.
#pragma once

#include <sys/types.h>

#include <string>

namespace portbios::wire {

// The process at the other end of a Unix-domain socket.
struct PeerCredentials {
    bool known = false;
    pid_t pid = 0;
    uid_t uid = 0;
    int error_number = 0;  // why it is not known
};

// The peer of the connected socket `fd`, as the kernel recorded it when
// the connection was made.
PeerCredentials CredentialsOf(int fd);

// The rule: a peer known to be of `own_uid` or root; by default the user
// this process runs as.
bool TrustedPeer(const PeerCredentials& peer, uid_t own_uid);
bool TrustedPeer(const PeerCredentials& peer);

// A daemon refused by the rule, in words that follow its socket's path:
// "it is served by uid 1001, not by this user (uid 1000)", or "cannot tell
// who serves it: REASON" for one that is not known.
std::string UntrustedDaemon(const PeerCredentials& peer);

}  // namespace portbios::wire
