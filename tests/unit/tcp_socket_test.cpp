// TCP without waiting: a listener on a port the system picks, a connection
// made and accepted (each end sending at once), one refused, and addresses
// written as the user writes them.
#include "portbios/tcp/tcp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#include <optional>
#include <string>

namespace portbios::tcp {
namespace tcp_socket_test {
namespace {

// How the connection went, once its socket is writable, within a bound.
std::optional<int> OutcomeWithin(int fd, int timeout_ms) {
    pollfd entry{.fd = fd, .events = POLLOUT, .revents = 0};
    if (poll(&entry, 1, timeout_ms) <= 0) return std::nullopt;
    return ConnectOutcome(fd);
}

bool SendsAtOnce(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

Address Loopback(std::uint16_t tcp_port) {
    const Resolved resolved = Resolve("127.0.0.1", std::to_string(tcp_port), Use::Connect);
    EXPECT_EQ(resolved.error, "");
    return resolved.addresses.empty() ? Address{} : resolved.addresses.front();
}

TEST(TcpSocket, AConnectionIsMadeAndAcceptedOrRefusedWithoutWaiting) {
    const Resolved here = Resolve("127.0.0.1", "0", Use::Listen);
    ASSERT_EQ(here.addresses.size(), 1u) << here.error;
    Opened listener = Listen(here.addresses.front(), 4);
    ASSERT_TRUE(listener.fd.valid()) << listener.error;
    const Address bound = LocalAddress(listener.fd.get());
    ASSERT_NE(bound.tcp_port(), 0) << "the port the system gave";
    EXPECT_EQ(bound.Text(), "127.0.0.1:" + std::to_string(bound.tcp_port()));

    Address peer;
    EXPECT_FALSE(Accept(listener.fd.get(), peer).valid()) << "no one waits";

    Opened client = StartConnect(Loopback(bound.tcp_port()));
    ASSERT_TRUE(client.fd.valid()) << client.error;
    EXPECT_EQ(OutcomeWithin(client.fd.get(), 5000), 0);
    EXPECT_TRUE(SendsAtOnce(client.fd.get()));
    const UniqueFd accepted = Accept(listener.fd.get(), peer);
    ASSERT_TRUE(accepted.valid());
    EXPECT_TRUE(SendsAtOnce(accepted.get()));
    EXPECT_EQ(peer.Text(), LocalAddress(client.fd.get()).Text());

    // Nothing listens there any more: refused, and told as such.
    listener.fd.Reset();
    Opened refused = StartConnect(Loopback(bound.tcp_port()));
    ASSERT_TRUE(refused.fd.valid()) << refused.error;
    EXPECT_EQ(OutcomeWithin(refused.fd.get(), 5000), ECONNREFUSED);
}

TEST(TcpSocket, AddressesAreWrittenAsTheUserWritesThem) {
    struct Case {
        const char* host;
        std::uint16_t tcp_port;
        std::string text;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", 7000, "127.0.0.1:7000", true},  {"127.1.2.3", 1, "127.1.2.3:1", true},
        {"10.0.0.7", 65535, "10.0.0.7:65535", false}, {"::1", 7000, "[::1]:7000", true},
        {"fe80::1", 2000, "[fe80::1]:2000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Numeric hosts: resolved without asking anyone.
        const Resolved resolved = Resolve(c.host, std::to_string(c.tcp_port), Use::Listen);
        ASSERT_FALSE(resolved.addresses.empty()) << resolved.error;
        const Address& address = resolved.addresses.front();
        EXPECT_EQ(address.Text(), c.text);
        EXPECT_EQ(address.tcp_port(), c.tcp_port);
        EXPECT_EQ(address.Loopback(), c.loopback);
    }
    EXPECT_NE(Resolve("127.0.0.1", "not a port", Use::Listen).error, "");
}

}  // namespace
}  // namespace tcp_socket_test
}  // namespace portbios::tcp
