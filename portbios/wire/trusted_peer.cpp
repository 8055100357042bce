/*
 * Reads the kernel's SO_PEERCRED record of a connected socket into a PeerCredentials value, which
 * the other functions judge by uid or turn into a refusal message; a failed lookup is carried in
 * the same value, with its errno.
 */
#include "portbios/wire/trusted_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace portbios::wire {

PeerCredentials CredentialsOf(int fd) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return {.known = false, .pid = 0, .uid = 0, .error_number = errno};
    }
    return {.known = true, .pid = peer.pid, .uid = peer.uid, .error_number = 0};
}

bool TrustedPeer(const PeerCredentials& peer, uid_t own_uid) {
    // `known` must be tested first: a failed lookup leaves uid 0, which would otherwise pass as
    // root.
    return peer.known && (peer.uid == own_uid || peer.uid == 0);
}

bool TrustedPeer(const PeerCredentials& peer) {
    return TrustedPeer(peer, getuid());
}

std::string UntrustedDaemon(const PeerCredentials& peer) {
    if (!peer.known) {
        return std::string("cannot tell who serves it: ") + std::strerror(peer.error_number);
    }
    // The pid plays no part in the rule or the message.
    return "it is served by uid " + std::to_string(peer.uid) + ", not by this user (uid " +
           std::to_string(getuid()) + ")";
}

}  // namespace portbios::wire
