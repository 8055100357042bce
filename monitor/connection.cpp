#include "monitor/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "portbios/wire/unix_address.h"

namespace portbios::monitor {
namespace {

// How long the daemon's first frame (the rows, or a refusal) is waited for:
// as long as a program waits for an answer before it says so.
constexpr int kFirstAnswerMs = 10000;

}  // namespace

std::optional<FeedConnection> FeedConnection::Open(const std::string& socket_path,
                                                   const std::vector<std::string>& ports,
                                                   std::string& error) {
    const std::optional<sockaddr_un> address = wire::UnixAddress(socket_path);
    if (!address) {
        error = "the socket path " + socket_path + " is too long";
        return std::nullopt;
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOENT || errno == ECONNREFUSED) {
            error = "no daemon serves " + socket_path;
        } else {
            error = "cannot connect to " + socket_path + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != getuid() && peer.uid != 0)) {
        error = socket_path + " is served by uid " + std::to_string(peer.uid) +
                ", not by this user (uid " + std::to_string(getuid()) + ")";
        return std::nullopt;
    }
    const std::vector<std::uint8_t> frame = wire::Frame(
        wire::Kind::Subscribe, wire::Status::Ok, wire::EncodeCommandRequest({.words = ports}));
    if (wire::IoResult sent = wire::SendAll(fd.get(), frame); !sent.ok()) {
        error = "cannot subscribe: " + sent.Describe();
        return std::nullopt;
    }
    // The first answer says whether the daemon took the subscription.
    pollfd entry{fd.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, kFirstAnswerMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        error = "the daemon did not answer the subscription";
        return std::nullopt;
    }
    wire::ReceivedFrame first;
    FeedConnection connection(std::move(fd));
    // Read the first frame whole, blocking; the rest without waiting.
    if (wire::IoResult got = wire::ReceiveFrame(connection.fd(), first); !got.ok()) {
        error = "no answer to the subscription: " + got.Describe();
        return std::nullopt;
    }
    if (first.header.kind != wire::Kind::Subscribe) {
        error = "the daemon does not take monitors (is it an older portbiosd?)";
        return std::nullopt;
    }
    if (first.header.status != wire::Status::Ok) {
        std::optional<wire::CommandReply> reply = wire::DecodeCommandReply(first.payload);
        error = reply && !reply->text.empty() ? reply->text : "the daemon refused the monitor";
        return std::nullopt;
    }
    fcntl(connection.fd(), F_SETFL, fcntl(connection.fd(), F_GETFL) | O_NONBLOCK);
    // The first frame stays to be read like every other.
    std::vector<std::uint8_t> again = wire::EncodeHeader(first.header);
    again.insert(again.end(), first.payload.begin(), first.payload.end());
    connection.input_.Append(again);
    return connection;
}

FeedConnection::Read FeedConnection::ReadAvailable(std::vector<feed::Message>& messages,
                                                   std::string& error) {
    bool ended = false;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t count = recv(fd_.get(), chunk, sizeof chunk, 0);
        if (count > 0) {
            input_.Append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(count)));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count == 0) {
            ended = true;
            error = "the daemon has gone";
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ended = true;
            error = std::string("cannot read from the daemon: ") + std::strerror(errno);
        }
        break;
    }
    bool got = false;
    for (;;) {
        const wire::FrameBuffer::State state = input_.Check();
        if (state == wire::FrameBuffer::State::NeedMore) break;
        if (state == wire::FrameBuffer::State::Malformed) {
            error = "the daemon sent what is no frame";
            return Read::Ended;
        }
        wire::ReceivedFrame frame = input_.Take();
        if (frame.header.kind != wire::Kind::Subscribe) continue;
        std::optional<std::vector<feed::Message>> decoded = feed::Decode(
            {reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size()});
        if (!decoded) {
            error = "the daemon sent a feed line that does not decode";
            return Read::Ended;
        }
        for (feed::Message& message : *decoded) messages.push_back(std::move(message));
        got = true;
    }
    if (ended) return Read::Ended;
    return got ? Read::Messages : Read::Nothing;
}

}  // namespace portbios::monitor
