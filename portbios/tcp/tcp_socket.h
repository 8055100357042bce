// TCP sockets for the daemon's loop: every socket made here is non-blocking
// and closed on exec, and nothing here waits. A served port listens and
// accepts; a channel's device on a device server connects, and learns how
// the connection went once its socket is writable.
//
// A connection sends what it is given at once (TCP_NODELAY): what goes over
// it is a character or a short command at a time, each awaited by someone.
// A listening socket takes its address back at once when the daemon starts
// again (SO_REUSEADDR), while the connections of the one before linger.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "portbios/base/unique_fd.h"

namespace portbios::tcp {

// An IPv4 or IPv6 socket address, held by value.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    // "127.0.0.1:7000", "[::1]:7000"; "?" for another family.
    std::string Text() const;
    bool Loopback() const;
    std::uint16_t tcp_port() const;
};

enum class Use : std::uint8_t { Listen, Connect };

// The addresses `host` and `service` (a port's digits, or for connecting a
// service's name) stand for, in the resolver's order; none, with the
// resolver's words in `error`, when it found none.
struct Resolved {
    std::vector<Address> addresses;
    std::string error;
};
Resolved Resolve(const std::string& host, const std::string& service, Use use);

// A socket, or the errno of why there is none.
struct Opened {
    UniqueFd fd;
    int error = 0;
};

// Listening on `address` with room for `backlog` connections to be taken.
Opened Listen(const Address& address, int backlog);

// The next connection waiting on `listener`, and whose it is; none when none
// waits (or it went before it was taken).
UniqueFd Accept(int listener, Address& peer);

// A connection to `address`, made or under way; none, with its errno, when
// it cannot even start.
Opened StartConnect(const Address& address);

// How a connection under way has gone, looked at without waiting: nullopt
// while it is still under way, else 0 when it is made or the errno of why
// it failed.
std::optional<int> ConnectOutcome(int fd);

// The address `fd` is bound to (a port of 0 asked for is the one the system
// gave).
Address LocalAddress(int fd);

}  // namespace portbios::tcp
