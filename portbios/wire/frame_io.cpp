#include "portbios/wire/frame_io.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace portbios::wire {

void FrameBuffer::Append(std::span<const std::uint8_t> bytes) {
    // Frames already taken are removed here and not in Pop, so several pops cost at most one move
    // of the remaining bytes. Either branch leaves start_ at 0 and makes earlier views invalid.
    if (start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    } else if (start_ > 0) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

FrameBuffer::State FrameBuffer::Check() const {
    const std::span<const std::uint8_t> unread = Unread();
    if (unread.size() < kHeaderBytes) return State::NeedMore;
    std::optional<Header> header = DecodeHeader(unread);
    if (!header) return State::Malformed;
    // A header with length 5 needs 17 unread bytes: at 16 the answer is still NeedMore.
    // DecodeHeader has already limited the length, so the wait for a payload is bounded.
    return unread.size() - kHeaderBytes >= header->length ? State::Ready : State::NeedMore;
}

FrameView FrameBuffer::Front() const {
    const std::span<const std::uint8_t> unread = Unread();
    // The header is decoded again without a test, which is why Check must have said Ready for the
    // same bytes.
    const Header header = *DecodeHeader(unread);
    return {header, unread.subspan(kHeaderBytes, header.length)};
}

void FrameBuffer::Pop() {
    start_ += kHeaderBytes + DecodeHeader(Unread())->length;
    if (start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    }
}

ReceivedFrame FrameBuffer::Take() {
    ReceivedFrame frame;
    TakeInto(frame);
    return frame;
}

void FrameBuffer::TakeInto(ReceivedFrame& frame) {
    const FrameView front = Front();
    frame.header = front.header;
    // The payload is copied before Pop, which may clear the vector that the view points into.
    // assign reuses the storage the frame already has.
    frame.payload.assign(front.payload.begin(), front.payload.end());
    Pop();
}

std::string IoResult::Describe() const {
    switch (status) {
        case IoStatus::Ok:
            return "no error";
        case IoStatus::Closed:
            return "the connection was closed";
        case IoStatus::Failed:
            return std::strerror(error_number);
        case IoStatus::Malformed:
            return "a malformed message arrived";
    }
    return "unknown error";
}

IoResult SendAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) continue;
            // A peer that has gone shows up as Closed, apart from other errors. Part of the bytes
            // may have been sent by then, so the stream cannot go on with a new frame.
            if (errno == EPIPE || errno == ECONNRESET) return {IoStatus::Closed, errno};
            return {IoStatus::Failed, errno};
        }
        sent += static_cast<std::size_t>(count);
    }
    return {};
}

namespace {

IoResult ReceiveExactly(int fd, std::span<std::uint8_t> into) {
    std::size_t received = 0;
    // An empty span returns Ok without touching the socket, so a frame with no payload does not
    // block for bytes that will not come.
    while (received < into.size()) {
        ssize_t count = recv(fd, into.data() + received, into.size() - received, 0);
        if (count == 0) return {IoStatus::Closed, 0};
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) return {IoStatus::Closed, errno};
            return {IoStatus::Failed, errno};
        }
        received += static_cast<std::size_t>(count);
    }
    return {};
}

}  // namespace

IoResult ReceiveFrame(int fd, ReceivedFrame& frame) {
    std::uint8_t header_bytes[kHeaderBytes] = {};
    if (IoResult result = ReceiveExactly(fd, header_bytes); !result.ok()) return result;
    std::optional<Header> header = DecodeHeader(header_bytes);
    if (!header) return {IoStatus::Malformed, 0};
    // From here on the frame is overwritten: if the payload then fails to arrive, the header is
    // the new one and the payload is only partly filled.
    frame.header = *header;
    frame.payload.assign(header->length, 0);
    return ReceiveExactly(fd, frame.payload);
}

MessageJoiner::State MessageJoiner::Add(const FrameView& frame) {
    if (!joining_) {
        message_.header = frame.header;
        message_.payload.clear();
    } else if (frame.header.kind != message_.header.kind ||
               message_.payload.size() + frame.payload.size() > kMaxMessageBytes) {
        joining_ = false;
        return State::Malformed;
    }
    message_.payload.insert(message_.payload.end(), frame.payload.begin(), frame.payload.end());
    message_.header.status = frame.header.status;
    joining_ = frame.header.status == Status::More;
    if (joining_) return State::Partial;
    message_.header.length = static_cast<std::uint32_t>(message_.payload.size());
    return State::Whole;
}

IoResult ReceiveMessage(int fd, ReceivedFrame& message) {
    MessageJoiner joiner;
    ReceivedFrame frame;
    for (;;) {
        if (IoResult result = ReceiveFrame(fd, frame); !result.ok()) return result;
        switch (joiner.Add({frame.header, frame.payload})) {
            case MessageJoiner::State::Partial:
                continue;
            case MessageJoiner::State::Malformed:
                return {IoStatus::Malformed, 0};
            case MessageJoiner::State::Whole:
                message = std::move(joiner.message());
                return {};
        }
    }
}

IoResult FrameReceiver::Receive(int fd, ReceivedFrame& frame) {
    // A whole answer of the largest size fits in one piece.
    constexpr std::size_t kChunkBytes = kHeaderBytes + kMaxPayloadBytes;
    for (;;) {
        // The buffer is checked before the socket is read, since the last read may have brought
        // this frame too; reading first could block with an answer at hand. After Malformed
        // nothing is removed, so each later call gives Malformed again until Clear.
        switch (buffer_.Check()) {
            case FrameBuffer::State::Ready:
                buffer_.TakeInto(frame);
                return {};
            case FrameBuffer::State::Malformed:
                return {IoStatus::Malformed, 0};
            case FrameBuffer::State::NeedMore:
                break;
        }
        // The chunk is allocated at the first read and kept for the following ones.
        if (chunk_.empty()) chunk_.resize(kChunkBytes);
        ssize_t count = recv(fd, chunk_.data(), chunk_.size(), 0);
        if (count == 0) return {IoStatus::Closed, 0};
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) return {IoStatus::Closed, errno};
            return {IoStatus::Failed, errno};
        }
        buffer_.Append(
            std::span<const std::uint8_t>(chunk_.data(), static_cast<std::size_t>(count)));
    }
}

}  // namespace portbios::wire
