// Whole frames on a stream socket.
//
// The daemon reads without blocking and collects bytes in a FrameBuffer until
// a frame stands whole in it; a program blocks in ReceiveFrame for its one
// answer. Both ends write with SendAll, which never raises SIGPIPE: a peer
// that went away is an error to report, not a signal that ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "portbios/base/unique_fd.h"
#include "portbios/wire/protocol.h"

namespace portbios::wire {

struct ReceivedFrame {
    Header header;
    std::vector<std::uint8_t> payload;
};

// A frame where it was received, valid until its buffer next changes.
struct FrameView {
    Header header;
    std::span<const std::uint8_t> payload;
};

// Bytes from a stream, cut into frames.
class FrameBuffer {
public:
    enum class State {
        NeedMore,   // no whole frame yet
        Ready,      // Take() gives the next frame
        Malformed,  // the header cannot start a frame: the stream is lost
    };

    void Append(std::span<const std::uint8_t> bytes);
    State Check() const;
    // Only when Check() is Ready: the next frame where it stands, and its
    // going (Pop), or the two at once (Take, TakeInto, which reuses the
    // storage of `frame`).
    FrameView Front() const;
    void Pop();
    ReceivedFrame Take();
    void TakeInto(ReceivedFrame& frame);
    bool empty() const { return start_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> Unread() const {
        return std::span<const std::uint8_t>(bytes_).subspan(start_);
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t start_ = 0;  // where the frames not taken yet begin
};

enum class IoStatus {
    Ok,
    Closed,     // the peer closed the stream (before or inside a frame)
    Failed,     // a system call failed; `error_number` says why
    Malformed,  // a frame arrived that does not decode
};

struct IoResult {
    IoStatus status = IoStatus::Ok;
    int error_number = 0;

    bool ok() const { return status == IoStatus::Ok; }
    std::string Describe() const;
};

// Writes every byte, retrying after signals; the socket must be blocking.
IoResult SendAll(int fd, std::span<const std::uint8_t> bytes);

// Reads exactly one frame (never a byte of the next); blocks until it is
// whole. A header that does not decode is Malformed.
IoResult ReceiveFrame(int fd, ReceivedFrame& frame);

// Frames joined into whole messages: the payloads of the frames of status
// More are kept until the frame that ends the message, which gives it its
// status. A piece of another kind, or a message past kMaxMessageBytes, is
// Malformed.
class MessageJoiner {
public:
    enum class State {
        Partial,    // more pieces to come
        Whole,      // message() holds the message, until the next Add
        Malformed,  // the stream is lost
    };

    State Add(const FrameView& frame);
    ReceivedFrame& message() { return message_; }

private:
    ReceivedFrame message_;
    bool joining_ = false;  // message_ holds the first pieces of one
};

// Reads frames as ReceiveFrame does until a whole message stands in
// `message`.
IoResult ReceiveMessage(int fd, ReceivedFrame& message);

// The frames of one connection, read in as large pieces as the socket gives:
// an answer that arrives whole costs one read, and bytes past a frame wait in
// the receiver for the next Receive. Blocks until a frame is whole.
class FrameReceiver {
public:
    IoResult Receive(int fd, ReceivedFrame& frame);
    // For a new connection: nothing of the old one is kept.
    void Clear() { buffer_ = FrameBuffer(); }

private:
    FrameBuffer buffer_;
    std::vector<std::uint8_t> chunk_;
};

}  // namespace portbios::wire
