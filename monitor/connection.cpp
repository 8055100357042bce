/*
 * Subscribes to the daemon's feed, turns the bytes that come back into feed messages, and
 * subscribes anew after the daemon goes. Open blocks until the first answer is judged, then puts
 * that frame back into the input buffer and makes the socket non-blocking. ReadAvailable drains
 * the socket into the same buffer, joins frames into whole payloads and decodes them. FeedLink
 * holds at most one connection: a read that ends drops it and sets the time of the next try, and
 * TryAgain reads a new one once before keeping it.
 */
#include "monitor/connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "portbios/wire/client.h"

namespace portbios::monitor {
namespace {

// How long the daemon's first frame (the rows, or a refusal) is waited for:
// as long as a program waits for an answer before it says so.
constexpr std::chrono::milliseconds kFirstAnswerBound{10000};

}  // namespace

std::optional<FeedConnection> FeedConnection::Open(const std::string& socket_path,
                                                   const std::vector<std::string>& ports,
                                                   std::string& error) {
    wire::DaemonConnection reached = wire::ConnectToDaemon(socket_path, kFirstAnswerBound);
    if (reached.reach == wire::Reach::NoDaemon) {
        error = "no daemon serves " + socket_path;
        return std::nullopt;
    }
    if (!reached.connected()) {
        error = socket_path + ": " + reached.Problem();
        return std::nullopt;
    }
    UniqueFd fd = std::move(reached.fd);
    const std::vector<std::uint8_t> frame = wire::Frame(
        wire::Kind::Subscribe, wire::Status::Ok, wire::EncodeCommandRequest({.words = ports}));
    if (wire::IoResult sent = wire::SendAll(fd.get(), frame); !sent.ok()) {
        error = "cannot subscribe: " + sent.Describe();
        return std::nullopt;
    }
    // The first answer says whether the daemon took the subscription: it is
    // read whole, blocking within the read bound; the rest without waiting.
    wire::ReceivedFrame first;
    FeedConnection connection(std::move(fd));
    if (wire::IoResult got = wire::ReceiveMessage(connection.fd(), first); !got.ok()) {
        error = wire::ReadTimedOut(got) ? "the daemon did not answer the subscription"
                                        : "no answer to the subscription: " + got.Describe();
        return std::nullopt;
    }
    // The kind comes before the status: only a Subscribe frame's payload is read as the daemon's
    // refusal.
    if (first.header.kind != wire::Kind::Subscribe) {
        error = "the daemon does not take monitors (is it an older portbiosd?)";
        return std::nullopt;
    }
    if (first.header.status != wire::Status::Ok) {
        std::optional<wire::CommandReply> reply = wire::DecodeCommandReply(first.payload);
        error = reply && !reply->text.empty() ? reply->text : "the daemon refused the monitor";
        return std::nullopt;
    }
    // This comes after ReceiveMessage, which has to wait, and before any ReadAvailable, whose loop
    // stops only when recv has nothing to give: on a blocking socket it would hang there.
    fcntl(connection.fd(), F_SETFL, fcntl(connection.fd(), F_GETFL) | O_NONBLOCK);
    // The first message stays to be read like every other.
    connection.input_.Append(wire::Frame(first.header.kind, first.header.status, first.payload));
    return connection;
}

FeedConnection::Read FeedConnection::ReadAvailable(std::vector<feed::Message>& messages,
                                                   std::string& error) {
    bool ended = false;
    std::uint8_t chunk[64 * 1024];
    // Reads until the socket is empty, closed or failing. An end is only noted here, so that
    // frames which came before it are still decoded below.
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
    // One read may bring several frames or a part of one; an unfinished frame stays in the buffer
    // for the next call.
    for (;;) {
        const wire::FrameBuffer::State state = input_.Check();
        if (state == wire::FrameBuffer::State::NeedMore) break;
        if (state == wire::FrameBuffer::State::Malformed) {
            error = "the daemon sent what is no frame";
            return Read::Ended;
        }
        const wire::FrameView frame = input_.Front();
        if (frame.header.kind != wire::Kind::Subscribe) {
            input_.Pop();
            continue;
        }
        // The joiner gets the frame while it is still in the buffer; the view is not used after
        // Pop.
        const wire::MessageJoiner::State joined = joiner_.Add(frame);
        input_.Pop();
        if (joined == wire::MessageJoiner::State::Partial) continue;
        if (joined == wire::MessageJoiner::State::Malformed) {
            error = "the daemon sent a feed message larger than a monitor takes";
            return Read::Ended;
        }
        const std::vector<std::uint8_t>& payload = joiner_.message().payload;
        std::optional<std::vector<feed::Message>> decoded =
            feed::Decode({reinterpret_cast<const char*>(payload.data()), payload.size()});
        if (!decoded) {
            error = "the daemon sent a feed line that does not decode";
            return Read::Ended;
        }
        for (feed::Message& message : *decoded) messages.push_back(std::move(message));
        got = true;
    }
    // An end outranks messages, so Ended can come with messages appended, and the caller should
    // still apply them.
    if (ended) return Read::Ended;
    return got ? Read::Messages : Read::Nothing;
}

FeedLink::Read FeedLink::ReadAvailable(std::vector<feed::Message>& messages,
                                       std::chrono::steady_clock::time_point now) {
    if (!connection_) return Read::Nothing;
    const FeedConnection::Read read = connection_->ReadAvailable(messages, why_);
    if (read != FeedConnection::Read::Ended) {
        return read == FeedConnection::Read::Messages ? Read::Messages : Read::Nothing;
    }
    connection_.reset();
    next_try_ = now + kSubscribeAgainInterval;
    return Read::Gone;
}

bool FeedLink::TryAgain(std::vector<feed::Message>& messages,
                        std::chrono::steady_clock::time_point now) {
    if (connection_ || now < next_try_) return false;
    // Set before the attempt, so that a failed one also waits: tried at 1000 ms, the next is due
    // at 1250 ms.
    next_try_ = now + kSubscribeAgainInterval;
    std::string error;
    // A failed open leaves why_ alone, which goes on telling why the last connection ended.
    std::optional<FeedConnection> again = FeedConnection::Open(socket_path_, ports_, error);
    if (!again) return false;
    std::string first_error;
    // Open has already taken the first frame off the socket, so poll would not report it; this
    // read hands over the rows at once.
    if (again->ReadAvailable(messages, first_error) == FeedConnection::Read::Ended) {
        why_ = first_error;
        return false;
    }
    connection_ = std::move(again);
    return true;
}

}  // namespace portbios::monitor
