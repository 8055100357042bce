/*
 * Opens a client's connection to the daemon and sorts each way it can end into a Reach. The path
 * becomes a Unix address, a stream socket gets its time bounds, and connect runs; only then is the
 * peer checked, since its credentials belong to the connected socket. The caller receives a
 * descriptor only with Connected, and on the other ways out the UniqueFd closes what was opened.
 */
#include "portbios/wire/client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "portbios/wire/unix_address.h"

namespace portbios::wire {
namespace {

DaemonConnection NotConnected(Reach reach, int error_number) {
    return {.reach = reach, .fd = {}, .error_number = error_number, .peer = {}};
}

}  // namespace

std::string DaemonConnection::Problem() const {
    switch (reach) {
        case Reach::Connected:
            return {};
        case Reach::Untrusted:
            return UntrustedDaemon(peer);
        case Reach::Waiting:
            return "the daemon has not taken the connection: every place it has is taken";
        case Reach::NoDaemon:
        case Reach::Unreachable:
            break;
    }
    return std::strerror(error_number);
}

DaemonConnection ConnectToDaemon(const std::string& socket_path,
                                 std::chrono::milliseconds read_bound) {
    const std::optional<sockaddr_un> address = UnixAddress(socket_path);
    // No system call has failed at this point, so errno would say nothing; the error is named by
    // hand.
    if (!address) return NotConnected(Reach::Unreachable, ENAMETOOLONG);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return NotConnected(Reach::Unreachable, errno);
    if (read_bound.count() > 0) {
        // A timeval takes whole seconds and a rest below one million microseconds: 1500 ms becomes
        // 1 s and 500000 microseconds.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(read_bound);
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(read_bound - seconds);
        const timeval bound{.tv_sec = static_cast<time_t>(seconds.count()),
                            .tv_usec = static_cast<suseconds_t>(micros.count())};
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        // A connect that finds the daemon's backlog full waits for room in
        // it, this long at most.
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    }
    while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // A signal arrived before the connection was made; the same socket simply tries again,
        // with its send timeout starting afresh.
        if (errno == EINTR) continue;
        const int error = errno;
        // On this blocking socket, EAGAIN means that the send timeout set above ran out while the
        // backlog was full. With a `read_bound` of zero no timeout is set, and connect waits as
        // long as it takes.
        if (error == EAGAIN || error == EWOULDBLOCK) return NotConnected(Reach::Waiting, error);
        const bool no_one_listens = error == ENOENT || error == ECONNREFUSED;
        return NotConnected(no_one_listens ? Reach::NoDaemon : Reach::Unreachable, error);
    }
    // Sends wait as long as they must: the daemon reads every request.
    const timeval unbounded{};
    // A zero timeval takes the send timeout away again; the receive timeout stays for the life of
    // the connection.
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &unbounded, sizeof unbounded);
    const PeerCredentials peer = CredentialsOf(fd.get());
    // This comes before the caller can send anything: a peer turned down here is reported by its
    // credentials, with no descriptor and no errno.
    if (!TrustedPeer(peer)) {
        return {.reach = Reach::Untrusted, .fd = {}, .error_number = 0, .peer = peer};
    }
    return {.reach = Reach::Connected, .fd = std::move(fd), .error_number = 0, .peer = peer};
}

bool ReadTimedOut(const IoResult& result) {
    // An expired SO_RCVTIMEO shows up as a failed read with either of these errnos, so the status
    // has to be looked at before the number means anything.
    return result.status == IoStatus::Failed &&
           (result.error_number == EAGAIN || result.error_number == EWOULDBLOCK);
}

}  // namespace portbios::wire
