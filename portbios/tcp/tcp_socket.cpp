/*
 * Wraps the socket calls for TCP over IPv4 and IPv6: resolving names, listening, accepting and
 * connecting. Resolve gives the addresses to hand to Listen or StartConnect one at a time. The
 * sockets opened or accepted here are non-blocking and close on exec, so a connection is only
 * begun by StartConnect and its result is asked for later with ConnectOutcome. Failures come back
 * as values: an errno, a text, or an fd that is not valid.
 */
#include "portbios/tcp/tcp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace portbios::tcp {
namespace {

// Turns off Nagle's algorithm, so small writes are not held back to be joined. The result is
// ignored, as the connection works without it, only with more delay.
void SendAtOnce(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The length is cut to the size of the storage, so the copy cannot run past it.
Address AddressOf(const sockaddr* address, socklen_t length) {
    Address held;
    held.length = std::min<socklen_t>(length, sizeof held.storage);
    std::memcpy(&held.storage, address, held.length);
    return held;
}

}  // namespace

std::string Address::Text() const {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
        return std::string(text.data()) + ":" + std::to_string(tcp_port());
    }
    if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
        // Joined by appending: g++ -O3 warns of an overlap that cannot
        // happen in "[" + std::string.
        std::string bracketed = "[";
        bracketed += text.data();
        bracketed += "]:";
        bracketed += std::to_string(tcp_port());
        return bracketed;
    }
    return "?";
}

bool Address::Loopback() const {
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) != 0;
    }
    return false;
}

std::uint16_t Address::tcp_port() const {
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return 0;
}

// getaddrinfo may wait for a name server, so this call can block although the sockets do not. For
// listening, the service must be a number; for connecting, a service name works too.
Resolved Resolve(const std::string& host, const std::string& service, Use use) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (use == Use::Listen) hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    Resolved resolved;
    if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
        resolved.error = gai_strerror(error);
        return resolved;
    }
    for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
        resolved.addresses.push_back(AddressOf(info->ai_addr, info->ai_addrlen));
    }
    freeaddrinfo(found);
    if (resolved.addresses.empty()) resolved.error = "the host has no address";
    return resolved;
}

Opened Listen(const Address& address, int backlog) {
    Opened opened{.fd = UniqueFd(socket(address.storage.ss_family,
                                        SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
                  .error = 0};
    if (!opened.fd.valid()) {
        opened.error = errno;
        return opened;
    }
    const int on = 1;
    // Lets the port be bound again while old connections on it still linger in TIME_WAIT, as after
    // a restart.
    setsockopt(opened.fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(opened.fd.get(), address.get(), address.length) != 0 ||
        listen(opened.fd.get(), backlog) != 0) {
        // errno is saved before the socket is closed, since closing may overwrite it.
        opened.error = errno;
        opened.fd.Reset();
    }
    return opened;
}

UniqueFd Accept(int listener, Address& peer) {
    peer = {};
    // accept4 reads the length as the room available and writes back the size of the address, so
    // it must be set before each call.
    peer.length = sizeof peer.storage;
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
    // are asked for here.
    UniqueFd fd(accept4(listener, reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                        SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.valid()) SendAtOnce(fd.get());
    return fd;
}

Opened StartConnect(const Address& address) {
    Opened opened{.fd = UniqueFd(socket(address.storage.ss_family,
                                        SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
                  .error = 0};
    if (!opened.fd.valid()) {
        opened.error = errno;
        return opened;
    }
    SendAtOnce(opened.fd.get());
    // EINPROGRESS is the normal answer of a non-blocking connect: the fd is returned with error 0,
    // which means begun, not connected.
    if (connect(opened.fd.get(), address.get(), address.length) != 0 && errno != EINPROGRESS) {
        opened.error = errno;
        opened.fd.Reset();
    }
    return opened;
}

// No value means not decided yet, 0 means connected, anything else is the errno of the failure.
// Reading SO_ERROR also clears it, so the outcome should be kept from the first call that gives
// one.
std::optional<int> ConnectOutcome(int fd) {
    // Writable once the connection is made or has failed: a look, not a wait.
    pollfd entry{.fd = fd, .events = POLLOUT, .revents = 0};
    if (poll(&entry, 1, 0) <= 0) return std::nullopt;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return error;
}

// Useful after binding to port 0, when only the kernel knows which port was chosen.
Address LocalAddress(int fd) {
    Address address;
    address.length = sizeof address.storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
        return {};
    }
    return address;
}

}  // namespace portbios::tcp
