// Frames on a stream: whole frames however the bytes arrive, one frame at a
// time for a blocking reader, and a peer that goes away told apart from one
// that sends garbage.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "portbios/wire/frame_io.h"

namespace wire = portbios::wire;
using Bytes = std::vector<std::uint8_t>;
using State = wire::FrameBuffer::State;

namespace wire_frame_io_test {
namespace {

// The length of 8 is the same in each frame, so the linear address is the mark by which a test
// tells one frame from another once they are decoded.
Bytes PeekFrame(std::uint32_t linear) {
    return wire::Frame(wire::Kind::Peek, wire::Status::Ok, wire::EncodePeekRequest({linear, 8}));
}

// Two connected stream ends. Each closes with its UniqueFd, and a test hangs up early by calling
// Reset on one of them.
struct SocketPair {
    portbios::UniqueFd ours;
    portbios::UniqueFd theirs;

    SocketPair() {
        int fds[2] = {-1, -1};
        // An EXPECT, because the ASSERT forms return from the function and cannot be used in a
        // constructor. If the call fails, both ends are handed -1.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours.Reset(fds[0]);
        theirs.Reset(fds[1]);
    }
};

}  // namespace

TEST(FrameBuffer, AFrameIsReadyOnlyOnceItsLastByteArrives) {
    Bytes frame = PeekFrame(0xC8000);
    wire::FrameBuffer buffer;
    // Stops one byte before the end, so a frame of n bytes is checked n - 1 times while still
    // incomplete, through the header as well as the payload.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        buffer.Append({&frame[i], 1});
        ASSERT_EQ(buffer.Check(), State::NeedMore) << "after byte " << i;
    }
    buffer.Append({&frame.back(), 1});
    ASSERT_EQ(buffer.Check(), State::Ready);
    wire::ReceivedFrame taken = buffer.Take();
    EXPECT_EQ(taken.header.kind, wire::Kind::Peek);
    EXPECT_EQ(wire::DecodePeekRequest(taken.payload)->linear, 0xC8000u);
    // Take hands the frame over and removes its bytes, so nothing may be left behind.
    EXPECT_TRUE(buffer.empty());
}

TEST(FrameBuffer, FramesArrivingTogetherAreTakenOneByOne) {
    Bytes stream = PeekFrame(1);
    Bytes second = PeekFrame(2);
    stream.insert(stream.end(), second.begin(), second.end());
    const Bytes third = PeekFrame(3);
    stream.push_back(third.front());  // the start of a third
    wire::FrameBuffer buffer;
    buffer.Append(stream);
    // Check comes before each Take: only Ready says that a whole frame stands at the front.
    for (std::uint32_t expected : {1u, 2u}) {
        ASSERT_EQ(buffer.Check(), State::Ready);
        EXPECT_EQ(wire::DecodePeekRequest(buffer.Take().payload)->linear, expected);
    }
    // A single byte of the third frame is left. It is too little to judge, yet it must be kept, so
    // the state is NeedMore and the buffer is not empty.
    EXPECT_EQ(buffer.Check(), State::NeedMore);
    EXPECT_FALSE(buffer.empty());
    // The rest of the third comes after the others were taken; it is served
    // where it stands.
    buffer.Append(std::span(third).subspan(1));
    ASSERT_EQ(buffer.Check(), State::Ready);
    // Front gives a view and leaves the frame in the buffer, so the payload is decoded before Pop
    // drops it.
    const wire::FrameView front = buffer.Front();
    EXPECT_EQ(front.header.kind, wire::Kind::Peek);
    EXPECT_EQ(wire::DecodePeekRequest(front.payload)->linear, 3u);
    buffer.Pop();
    EXPECT_TRUE(buffer.empty());
}

TEST(FrameBuffer, AHeaderThatCannotStartAFrameIsMalformedAtOnce) {
    // Exactly one header's worth of bytes, so the verdict has to come from the header alone,
    // without waiting for a payload.
    Bytes garbage(wire::kHeaderBytes, 'G');
    wire::FrameBuffer buffer;
    buffer.Append(garbage);
    EXPECT_EQ(buffer.Check(), State::Malformed);

    wire::FrameBuffer oversize;
    // Kind and status are valid here and only the length is impossible. If it were believed, the
    // buffer would answer NeedMore until 4 GiB had arrived.
    oversize.Append(wire::EncodeHeader({wire::Kind::Call, wire::Status::Ok, 0xFFFFFFFF}));
    EXPECT_EQ(oversize.Check(), State::Malformed);
}

namespace {

// The two blocking readers: one frame and not a byte more, or whatever the
// socket holds with the bytes past a frame kept for the next call.
struct Reader {
    const char* name;
    // One signature for both ways of reading, so that each test runs unchanged over either.
    std::function<wire::IoResult(int, wire::ReceivedFrame&)> receive;
};

std::vector<Reader> Readers() {
    // The receiver keeps bytes between calls, so the copies of the lambda must share one object.
    // Each call of Readers makes a new one, and no bytes left from one socket reach a test's next
    // socket.
    auto receiver = std::make_shared<wire::FrameReceiver>();
    return {{"ReceiveFrame",
             [](int fd, wire::ReceivedFrame& frame) { return wire::ReceiveFrame(fd, frame); }},
            {"FrameReceiver", [receiver](int fd, wire::ReceivedFrame& frame) {
                 return receiver->Receive(fd, frame);
             }}};
}

}  // namespace

TEST(FrameIo, FramesSentTogetherOrInPiecesAreReceivedOneByOne) {
    for (const Reader& reader : Readers()) {
        // A new pair for each reader, so neither finds bytes that the other left unread.
        SocketPair pair;
        Bytes stream = PeekFrame(7);
        Bytes next = PeekFrame(8);
        stream.insert(stream.end(), next.begin(), next.end());
        Bytes third = PeekFrame(9);
        // The third frame's first half now, its rest once the reader waits.
        stream.insert(stream.end(), third.begin(), third.begin() + 5);
        ASSERT_TRUE(wire::SendAll(pair.theirs.get(), stream).ok());
        // The thread borrows the third frame and the pair by reference, so it is joined before
        // either goes out of scope.
        std::thread rest([&] {
            EXPECT_TRUE(wire::SendAll(pair.theirs.get(), std::span(third).subspan(5)).ok());
        });
        // The first two frames arrive in one send and must be split. The third is cut after 5
        // bytes, inside its header, and must be put together from two sends.
        for (std::uint32_t expected : {7u, 8u, 9u}) {
            wire::ReceivedFrame frame;
            ASSERT_TRUE(reader.receive(pair.ours.get(), frame).ok()) << reader.name;
            EXPECT_EQ(wire::DecodePeekRequest(frame.payload)->linear, expected) << reader.name;
        }
        rest.join();
    }
}

TEST(FrameIo, APeerGoneInTheMiddleOfAFrameIsClosedAndGarbageIsMalformed) {
    struct Case {
        const char* name;
        Bytes sent;
        wire::IoStatus expected;
    };
    const Bytes whole = PeekFrame(1);
    // The header is whole and promises a payload of which the last two bytes never come.
    const Bytes half(whole.begin(), whole.end() - 2);
    const Case cases[] = {
        {"nothing", {}, wire::IoStatus::Closed},
        {"half a header", Bytes(half.begin(), half.begin() + 5), wire::IoStatus::Closed},
        {"half a payload", half, wire::IoStatus::Closed},
        {"garbage", Bytes(wire::kHeaderBytes, 'G'), wire::IoStatus::Malformed},
    };
    for (const Case& c : cases) {
        for (const Reader& reader : Readers()) {
            SocketPair pair;
            ASSERT_TRUE(wire::SendAll(pair.theirs.get(), c.sent).ok());
            // Hanging up before the read gives the reader an end of stream instead of a wait. What
            // was already sent can still be read, so the garbage is judged Malformed although its
            // sender is gone too.
            pair.theirs.Reset();
            wire::ReceivedFrame frame;
            EXPECT_EQ(reader.receive(pair.ours.get(), frame).status, c.expected)
                << c.name << ", " << reader.name;
        }
    }
}

// Writing to a stream whose other end is closed raises SIGPIPE by default, which would end the
// whole test program. SendAll must turn that into a status.
TEST(FrameIo, SendingToAPeerThatWentAwayIsAnErrorNotASignal) {
    SocketPair pair;
    pair.theirs.Reset();
    wire::IoResult result = wire::SendAll(pair.ours.get(), PeekFrame(1));
    EXPECT_EQ(result.status, wire::IoStatus::Closed);
}

// A message larger than one frame goes as frames none larger than a frame
// may be, every one but the last of status More, and is joined back whole
// with its own status; sizes around the frame's bound.
TEST(MessageJoiner, AMessageCutIntoFramesIsJoinedWholeWithItsStatus) {
    constexpr std::size_t kMax = wire::kMaxPayloadBytes;
    // These sizes give 1, 1, 1, 2 and 4 frames: an empty message still needs one frame to carry
    // its status, and one byte past the bound starts a second.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kMax, kMax + 1, 3 * kMax + 7}) {
        Bytes payload(size);
        // The pattern repeats every 251 bytes, not at a power of two, so byte 0 holds 0 while byte
        // 256 holds 5. Pieces lost or joined out of order are then likely to show.
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i % 251);
        wire::FrameBuffer buffer;
        buffer.Append(wire::Frame(wire::Kind::Command, wire::Status::Refused, payload));
        wire::MessageJoiner joiner;
        std::size_t frames = 0;
        // Starts as Partial, so if no frame is ever Ready the loop is skipped and the check for
        // Whole fails.
        wire::MessageJoiner::State state = wire::MessageJoiner::State::Partial;
        while (buffer.Check() == State::Ready) {
            const wire::FrameView frame = buffer.Front();
            EXPECT_LE(frame.payload.size(), kMax);
            // Added before Pop, because the view refers to bytes that the buffer still holds.
            state = joiner.Add(frame);
            buffer.Pop();
            ++frames;
        }
        EXPECT_TRUE(buffer.empty()) << size;
        // Division rounded up: kMax + 1 bytes give 2 * kMax / kMax = 2 frames. Size 0 would give
        // 0, so it is set apart.
        EXPECT_EQ(frames, size == 0 ? 1 : (size + kMax - 1) / kMax) << size;
        ASSERT_EQ(state, wire::MessageJoiner::State::Whole) << size;
        EXPECT_EQ(joiner.message().header.status, wire::Status::Refused) << size;
        EXPECT_EQ(joiner.message().payload, payload) << size;
    }
}

TEST(MessageJoiner, APieceOfAnotherKindLosesTheStream) {
    wire::MessageJoiner joiner;
    const Bytes piece(8, 1);
    EXPECT_EQ(joiner.Add({{wire::Kind::Subscribe, wire::Status::More, 8}, piece}),
              wire::MessageJoiner::State::Partial);
    // This frame is well formed by itself. It is wrong only because a Subscribe message is still
    // open and waits for its next piece.
    EXPECT_EQ(joiner.Add({{wire::Kind::Call, wire::Status::Ok, 8}, piece}),
              wire::MessageJoiner::State::Malformed);
}

TEST(FrameIo, AMessageOfManyFramesIsReceivedWhole) {
    SocketPair pair;
    // Two full frames and one of 5 bytes, three in all.
    Bytes payload(2 * wire::kMaxPayloadBytes + 5, 0x5A);
    const Bytes frames = wire::Frame(wire::Kind::Command, wire::Status::Ok, payload);
    // Sent from a thread because a blocking send of this size may fill the socket's buffer and
    // then wait until the other side reads.
    std::thread sender([&] { EXPECT_TRUE(wire::SendAll(pair.theirs.get(), frames).ok()); });
    wire::ReceivedFrame message;
    EXPECT_TRUE(wire::ReceiveMessage(pair.ours.get(), message).ok());
    sender.join();
    EXPECT_EQ(message.header.kind, wire::Kind::Command);
    EXPECT_EQ(message.header.status, wire::Status::Ok);
    EXPECT_EQ(message.payload, payload);
}

}  // namespace wire_frame_io_test
