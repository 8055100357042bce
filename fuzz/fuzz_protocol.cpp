// The daemon's request decoder: any bytes a client may send. A frame that
// decodes re-encodes to a frame that decodes alike; the frame buffer cuts any
// stream, in chunks of any size, into whole frames or gives it up as lost.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"

namespace wire = portbios::wire;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A payload the decoder refuses ends the test quietly, since a refusal is a valid answer to
// arbitrary bytes. One it accepts is encoded and decoded again, and the two decoded requests are
// compared field by field, not the bytes with the original payload, so an encoding that differs
// from the input still passes if it means the same.
void CallRoundTrip(std::span<const std::uint8_t> payload) {
    std::optional<wire::CallRequest> request = wire::DecodeCallRequest(payload);
    if (!request) return;
    fuzz::Check(request->program.size() <= wire::kMaxProgramName, "a short program name");
    fuzz::Check(request->windows.size() <= wire::kMaxWindows, "few windows");
    Bytes encoded = wire::EncodeCallRequest(*request);
    std::optional<wire::CallRequest> again = wire::DecodeCallRequest(encoded);
    // This has to come before the comparison below, which dereferences the result; a failed check
    // aborts, so an empty one never gets that far.
    fuzz::Check(again.has_value(), "a decoded call encodes to one that decodes");
    fuzz::Check(again->regs == request->regs && again->windows == request->windows &&
                    again->program == request->program && again->interrupt == request->interrupt,
                "and decodes alike");
    // Carrying only the bytes the call reaches: every window again at its
    // address and size, each byte as it stood or 0.
    Bytes reached;
    // Unlike the payload encoded above, this output is a whole frame with its header in front, so
    // the header's bytes are skipped before the payload decoder sees it.
    wire::EncodeReachedCallRequestFrame(*request, reached);
    std::optional<wire::CallRequest> narrowed =
        wire::DecodeCallRequest(std::span<const std::uint8_t>(reached).subspan(wire::kHeaderBytes));
    // The window counts must agree before the loop, which uses one index for both lists.
    fuzz::Check(narrowed && narrowed->regs == request->regs &&
                    narrowed->windows.size() == request->windows.size(),
                "a call carrying what it reaches decodes");
    for (std::size_t i = 0; i < request->windows.size(); ++i) {
        const Bytes& whole = request->windows[i].bytes;
        const Bytes& part = narrowed->windows[i].bytes;
        fuzz::Check(narrowed->windows[i].linear == request->windows[i].linear &&
                        part.size() == whole.size(),
                    "each window at its address and size");
        // Equal sizes, checked just above, keep both lookups in range. A window of 12 34 56 may
        // come back as 12 00 56, but 12 35 56 fails. Which bytes were zeroed is not checked.
        for (std::size_t at = 0; at < part.size(); ++at) {
            fuzz::Check(part[at] == whole[at] || part[at] == 0, "each byte as it was, or 0");
        }
    }
}

void PeekRoundTrip(std::span<const std::uint8_t> payload) {
    std::optional<wire::PeekRequest> request = wire::DecodePeekRequest(payload);
    if (!request) return;
    std::optional<wire::PeekRequest> again =
        wire::DecodePeekRequest(wire::EncodePeekRequest(*request));
    fuzz::Check(again && again->linear == request->linear && again->length == request->length,
                "a decoded peek encodes to one that decodes alike");
}

// The same bytes are tried as a command and then as a reply. A refused command doesn't return
// early, so the reply decoder gets its turn either way.
void CommandRoundTrip(std::span<const std::uint8_t> payload) {
    std::optional<wire::CommandRequest> request = wire::DecodeCommandRequest(payload);
    if (request) {
        fuzz::Check(request->words.size() <= wire::kMaxCommandWords, "few words");
        std::optional<wire::CommandRequest> again =
            wire::DecodeCommandRequest(wire::EncodeCommandRequest(*request));
        fuzz::Check(again && again->words == request->words,
                    "a decoded command encodes to one that decodes alike");
    }
    std::optional<wire::CommandReply> reply = wire::DecodeCommandReply(payload);
    if (reply) {
        std::optional<wire::CommandReply> again =
            wire::DecodeCommandReply(wire::EncodeCommandReply(*reply));
        fuzz::Check(again && again->ok == reply->ok && again->text == reply->text,
                    "a decoded command reply encodes to one that decodes alike");
    }
}

// The stream in chunks whose sizes the first byte chooses.
void Frames(std::span<const std::uint8_t> stream, std::size_t chunk) {
    // Both outlive the chunks, so a frame or a message cut at a chunk's edge can be completed by
    // later ones.
    wire::FrameBuffer buffer;
    wire::MessageJoiner joiner;
    std::size_t at = 0;
    while (at < stream.size()) {
        // The last chunk may be short: 10 bytes in chunks of 4 go in as 4, 4 and 2. The chunk size
        // must not be 0, or the loop would never advance.
        std::size_t take = std::min(chunk, stream.size() - at);
        buffer.Append(stream.subspan(at, take));
        at += take;
        // One chunk can complete several frames, so they are drained until the buffer asks for
        // more. A frame is taken only after the check has ruled out both other states.
        for (;;) {
            wire::FrameBuffer::State state = buffer.Check();
            if (state == wire::FrameBuffer::State::Malformed) return;  // the daemon drops it
            if (state == wire::FrameBuffer::State::NeedMore) break;
            wire::ReceivedFrame frame = buffer.Take();
            fuzz::Check(frame.payload.size() == frame.header.length, "a frame is whole");
            fuzz::Check(frame.payload.size() <= wire::kMaxPayloadBytes, "and not oversize");
            const wire::MessageJoiner::State joined = joiner.Add({frame.header, frame.payload});
            if (joined == wire::MessageJoiner::State::Malformed) return;
            // The joined message is read only in this state; otherwise the loop goes on to the
            // next frame.
            if (joined == wire::MessageJoiner::State::Whole) {
                fuzz::Check(joiner.message().header.status != wire::Status::More &&
                                joiner.message().payload.size() <= wire::kMaxMessageBytes,
                            "a joined message is ended and bounded");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    std::optional<wire::Header> header = wire::DecodeHeader(bytes);
    if (header) {
        fuzz::Check(header->length <= wire::kMaxPayloadBytes, "no oversize header");
        Bytes encoded = wire::EncodeHeader(*header);
        std::optional<wire::Header> again = wire::DecodeHeader(encoded);
        fuzz::Check(again && again->kind == header->kind && again->status == header->status &&
                        again->length == header->length,
                    "a header re-encodes alike");
    }
    CallRoundTrip(bytes);
    PeekRoundTrip(bytes);
    CommandRoundTrip(bytes);
    // The answers' decoders run in every program.
    wire::DecodeCallReply(bytes);
    // The result is dropped: this decoder only has to return, whatever the bytes.
    wire::DecodePeekReply(bytes);
    // The chunk size runs from 1 to 64: a first byte of 0 gives 1, 63 gives 64 and 200 gives 9.
    // The size test guards both the read of that byte and the cut after it.
    if (size > 0) Frames(bytes.subspan(1), 1 + data[0] % 64);
    return 0;
}
