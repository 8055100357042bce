// The codec of the requests between the programs and the port BIOS: what one
// end encodes the other decodes unchanged, and a malformed message is always
// rejected whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "portbios/wire/far_address.h"
#include "portbios/wire/protocol.h"

namespace wire = portbios::wire;
using Bytes = std::vector<std::uint8_t>;

namespace wire_protocol_test {
namespace {

// The registers all hold different values, so two fields swapped by the codec would show. The
// second window has no bytes, which makes the empty window part of each test that uses this
// sample.
wire::CallRequest SampleCall() {
    wire::CallRequest request;
    request.interrupt = 0x14;
    request.program = "svc0e";
    request.regs = {0x0E00, 0x1234, 0x0010, 0x0003, 0x5555, 0xAAAA, 0x0BEE, 0x2000, 0x2001, 0x0246};
    request.windows = {{0x2FFF0, {1, 2, 3, 4}}, {0x2FF00, {}}};
    return request;
}

wire::CallReply SampleReply() {
    wire::CallReply reply;
    reply.regs = {0x0004, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x0040};
    // Two bytes written at offset 1 of the sample call's first window, which spans 0x2FFF0 to
    // 0x2FFF3.
    reply.writes = {{0x2FFF1, {0xFE, 0xFF}}};
    return reply;
}

// Compared field by field with EXPECT, so one run reports each field that differs.
void ExpectSameCall(const wire::CallRequest& a, const wire::CallRequest& b) {
    EXPECT_EQ(a.interrupt, b.interrupt);
    EXPECT_EQ(a.program, b.program);
    EXPECT_EQ(a.regs, b.regs);
    EXPECT_EQ(a.windows, b.windows);
}

// Lowest byte first, the order of the wire: 0x20000 becomes 00 00 02 00. The tests use it to build
// messages by hand.
Bytes Le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

TEST(ProtocolRoundTrip, EveryMessageDecodesToWhatWasEncoded) {
    wire::CallRequest call = SampleCall();
    std::optional<wire::CallRequest> call_back =
        wire::DecodeCallRequest(wire::EncodeCallRequest(call));
    ASSERT_TRUE(call_back);
    ExpectSameCall(*call_back, call);

    wire::CallReply reply = SampleReply();
    std::optional<wire::CallReply> reply_back = wire::DecodeCallReply(wire::EncodeCallReply(reply));
    ASSERT_TRUE(reply_back);
    EXPECT_EQ(reply_back->regs, reply.regs);
    EXPECT_EQ(reply_back->writes, reply.writes);

    // The limit itself is still a valid length; the malformed tests go one byte past it.
    std::optional<wire::PeekRequest> peek =
        wire::DecodePeekRequest(wire::EncodePeekRequest({0xC8000, wire::kMaxPeekBytes}));
    ASSERT_TRUE(peek);
    EXPECT_EQ(peek->linear, 0xC8000u);
    EXPECT_EQ(peek->length, wire::kMaxPeekBytes);

    Bytes name = {'P', 'O', 'R', 'T', 'B', 'I', 'O', 'S'};
    std::optional<wire::PeekReply> peeked = wire::DecodePeekReply(wire::EncodePeekReply({name}));
    ASSERT_TRUE(peeked);
    EXPECT_EQ(peeked->bytes, name);

    // The last word is empty and must come back as a word of its own, so the count stays at four.
    const wire::CommandRequest command{.words = {"status", "--json", "8-15", ""}};
    std::optional<wire::CommandRequest> command_back =
        wire::DecodeCommandRequest(wire::EncodeCommandRequest(command));
    ASSERT_TRUE(command_back);
    EXPECT_EQ(command_back->words, command.words);
    std::optional<wire::CommandReply> answer =
        wire::DecodeCommandReply(wire::EncodeCommandReply({.ok = true, .text = "PORT ...\n"}));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->text, "PORT ...\n");

    // The length says 77 though no payload follows. DecodeHeader judges the header alone, and
    // matching it to the bytes that arrive is left to the caller.
    std::optional<wire::Header> header =
        wire::DecodeHeader(wire::EncodeHeader({wire::Kind::Peek, wire::Status::Refused, 77}));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->kind, wire::Kind::Peek);
    EXPECT_EQ(header->status, wire::Status::Refused);
    EXPECT_EQ(header->length, 77u);
}

// The forms that keep their storage from call to call give what the plain
// ones do, whatever the storage held before: a longer name, more windows,
// a bigger frame.
TEST(ProtocolRoundTrip, StorageKeptFromTheLastCallLeavesNothingBehind) {
    const wire::CallRequest call = SampleCall();
    const wire::CallReply reply = SampleReply();
    // Filled with 500 stale bytes. The comparison covers the size too, so any of them left after
    // the new frame would fail it.
    Bytes frame(500, 0xEE);
    wire::EncodeCallRequestFrame(call, frame);
    EXPECT_EQ(frame,
              wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(call)));
    // Written over the call's frame in the same storage, so here the leftovers are those of a real
    // message.
    wire::EncodeCallReplyFrame(reply, frame);
    EXPECT_EQ(frame, wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallReply(reply)));

    wire::CallRequest kept;
    kept.program = "a much longer program name";
    // The windows held go from three to two and then to one, with longer contents in the old ones,
    // so both the list and each window's bytes must shrink.
    kept.windows = {{0x1000, Bytes(64, 1)}, {0x2000, Bytes(8, 2)}, {0x3000, Bytes(4, 3)}};
    ASSERT_TRUE(wire::DecodeCallRequest(wire::EncodeCallRequest(call), kept));
    ExpectSameCall(kept, call);
    wire::CallRequest fewer = call;
    fewer.windows.pop_back();
    ASSERT_TRUE(wire::DecodeCallRequest(wire::EncodeCallRequest(fewer), kept));
    ExpectSameCall(kept, fewer);
    // Storage that was just filled with a good message must not make a cut one pass.
    Bytes cut = wire::EncodeCallRequest(call);
    cut.pop_back();
    EXPECT_FALSE(wire::DecodeCallRequest(cut, kept));
}

TEST(ProtocolRoundTrip, AWholeSegmentOfBuffersFitsInOneFrame) {
    wire::CallRequest call = SampleCall();
    // 0x10000 bytes are a full 64 KiB segment. The payload limit has to leave room beyond that for
    // the name, the registers and the window's own fields.
    call.windows = {{0x20000, Bytes(0x10000, 0x5A)}};
    Bytes payload = wire::EncodeCallRequest(call);
    Bytes frame = wire::Frame(wire::Kind::Call, wire::Status::Ok, payload);
    // DecodeHeader is given the whole frame here and reads only its start. That the length equals
    // the full payload shows the message was not cut into several frames.
    std::optional<wire::Header> header = wire::DecodeHeader(frame);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->length, payload.size());
    std::optional<wire::CallRequest> back = wire::DecodeCallRequest(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->windows, call.windows);
}

// The encoder shortens the name instead of failing, because the decoder refuses a longer one and
// would reject the whole call with it.
TEST(ProtocolRoundTrip, ALongProgramNameIsCutToTheLimit) {
    wire::CallRequest call = SampleCall();
    call.program = std::string(wire::kMaxProgramName + 10, 'x');
    std::optional<wire::CallRequest> back = wire::DecodeCallRequest(wire::EncodeCallRequest(call));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->program, std::string(wire::kMaxProgramName, 'x'));
}

TEST(ProtocolRoundTrip, AWindowMayEndAtTheLastRealModeByte) {
    wire::CallRequest call = SampleCall();
    // Segment 0xFFFF times 16 is 0xFFFF0, and adding offset 0xFFFF gives 0x10FFEF. One byte fits
    // there; a second would lie past the end.
    call.windows = {{0x10FFEF, {0x42}}};  // FFFF:FFFF
    EXPECT_TRUE(wire::DecodeCallRequest(wire::EncodeCallRequest(call)));
}

// A call with two buffers carries, of their bytes, only the CX at ES:BX when
// they lie inside one; decoded, both windows are there at their sizes, the
// bytes not carried 0.
TEST(ProtocolRoundTrip, ACallCarriesOnlyTheStretchAtEsBxOfItsWindows) {
    wire::CallRequest call = SampleCall();
    Bytes low(32), high(16);
    // The first window holds 1 to 32 and the second 0x80 to 0x8F. No byte is 0 and none is in
    // both, so a carried byte cannot be taken for a blank one or for one of the other window.
    for (std::size_t i = 0; i < low.size(); ++i) low[i] = static_cast<std::uint8_t>(i + 1);
    for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<std::uint8_t>(0x80 + i);
    call.windows = {{0x2FFE0, low}, {0x20100, high}};  // 2000:FFE0 and 2000:0100
    call.regs.es = 0x2000;
    struct Case {
        const char* name;
        std::uint16_t bx;
        std::uint16_t cx;
        std::size_t window;  // the one that carries the stretch; 2: none
    };
    // With ES 0x2000 the windows span 0x2FFE0 to 0x2FFFF and 0x20100 to 0x2010F. BX 0xFFE8 with CX
    // 4 is 0x2FFE8 to 0x2FFEB, inside the first. BX 0xFFFF with CX 2 starts on its last byte, but
    // the next offset wraps to 0, so nothing is carried. A stretch that lies only partly in a
    // window is not carried in part.
    const Case cases[] = {
        {"four bytes inside the first", 0xFFE8, 4, 0},
        {"the whole first", 0xFFE0, 32, 0},
        {"two bytes inside the second", 0x0104, 2, 1},
        {"the second's last byte", 0x010F, 1, 1},
        {"wrapping the segment at the first's end", 0xFFFF, 2, 2},
        {"running past the second's end", 0x010F, 2, 2},
        {"starting before the first", 0xFFDF, 2, 2},
        {"no bytes", 0xFFE0, 0, 2},
        {"elsewhere", 0x0000, 4, 2},
    };
    for (const Case& c : cases) {
        call.regs.bx = c.bx;
        call.regs.cx = c.cx;
        Bytes frame;
        wire::EncodeReachedCallRequestFrame(call, frame);
        // The payload is a view into the frame, which must stay unchanged until the last check of
        // this round.
        const std::span<const std::uint8_t> payload =
            std::span<const std::uint8_t>(frame).subspan(wire::kHeaderBytes);
        std::optional<wire::CallRequest> back = wire::DecodeCallRequest(payload);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->regs, call.regs) << c.name;
        EXPECT_EQ(back->program, call.program) << c.name;
        // Starts from both windows at full size and all 0. Only the carried stretch is then filled
        // in.
        std::vector<wire::MemoryWindow> expected = {{0x2FFE0, Bytes(32, 0)},
                                                    {0x20100, Bytes(16, 0)}};
        // Stays 0 when no window holds the stretch. The fixed part is 2 + 5 + 20 + 2 + 32 = 61
        // bytes, so the first case must give 65 and the second 93.
        std::size_t carried = 0;
        if (c.window < 2) {
            // The stretch's offset within its window: 2000:FFE8 is 0x2FFE8, less 0x2FFE0 gives 8.
            // The bytes must come back at that same offset, not at the window's start.
            const std::size_t at = wire::LinearAddress(0x2000, c.bx) - expected[c.window].linear;
            const Bytes& source = call.windows[c.window].bytes;
            std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), c.cx,
                        expected[c.window].bytes.begin() + static_cast<std::ptrdiff_t>(at));
            carried = c.cx;
        }
        EXPECT_EQ(back->windows, expected) << c.name;
        // The interrupt, the name and its length, the registers, the count,
        // and for each window its address, size, offset and length: no
        // other byte but those carried.
        EXPECT_EQ(payload.size(), 2 + call.program.size() + 20 + 2 + 2 * 16 + carried) << c.name;
    }
}

// Each payload decoder against every prefix of a valid message: a message cut
// anywhere, inside any field, never decodes.
TEST(ProtocolMalformed, APayloadCutShortAnywhereIsRejected) {
    struct Case {
        const char* name;
        Bytes valid;
        // Reduces each decoder to yes or no, so messages of different types can share one loop.
        std::function<bool(const Bytes&)> decodes;
    };
    const Case cases[] = {
        {"call request", wire::EncodeCallRequest(SampleCall()),
         [](const Bytes& b) { return wire::DecodeCallRequest(b).has_value(); }},
        {"call reply", wire::EncodeCallReply(SampleReply()),
         [](const Bytes& b) { return wire::DecodeCallReply(b).has_value(); }},
        {"peek request", wire::EncodePeekRequest({0xC8000, 8}),
         [](const Bytes& b) { return wire::DecodePeekRequest(b).has_value(); }},
        {"peek reply", wire::EncodePeekReply({{1, 2, 3}}),
         [](const Bytes& b) { return wire::DecodePeekReply(b).has_value(); }},
        {"command", wire::EncodeCommandRequest({.words = {"reset", "3"}}),
         [](const Bytes& b) { return wire::DecodeCommandRequest(b).has_value(); }},
        {"command reply", wire::EncodeCommandReply({.ok = false, .text = "no port 99"}),
         [](const Bytes& b) { return wire::DecodeCommandReply(b).has_value(); }},
    };
    for (const Case& c : cases) {
        // The uncut message has to decode first. Otherwise a decoder that refuses everything would
        // pass all the checks below.
        ASSERT_TRUE(c.decodes(c.valid)) << c.name;
        // Runs from the empty payload up to one byte short of the whole.
        for (std::size_t length = 0; length < c.valid.size(); ++length) {
            Bytes cut(c.valid.begin(), c.valid.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_FALSE(c.decodes(cut)) << c.name << " cut to " << length << " bytes";
        }
        // The other direction: a decoder must use up the payload exactly, so a single extra byte
        // is refused as well.
        Bytes longer = c.valid;
        longer.push_back(0);
        EXPECT_FALSE(c.decodes(longer)) << c.name << " with a trailing byte";
    }
}

TEST(ProtocolMalformed, PayloadsBeyondTheLimitsAreRejected) {
    struct Case {
        const char* name;
        Bytes payload;
        std::function<bool(const Bytes&)> decodes;
    };
    auto call_decodes = [](const Bytes& b) { return wire::DecodeCallRequest(b).has_value(); };

    wire::CallRequest too_many = SampleCall();
    // The windows are empty and at a valid address, so their count is the only thing wrong.
    too_many.windows.assign(wire::kMaxWindows + 1, wire::MemoryWindow{0x20000, {}});
    wire::CallRequest past_the_end = SampleCall();
    // Starts on the last byte that real mode can address, 0x10FFEF, so its second byte falls
    // outside. The same window with one byte is accepted in the round-trip test.
    past_the_end.windows = {{0x10FFEF, {1, 2}}};
    wire::CallRequest far_away = SampleCall();
    far_away.windows = {{0xFFFFFFF0, {1}}};

    // A program name longer than the limit, as a peer could send it.
    Bytes long_name = {0x14, static_cast<std::uint8_t>(wire::kMaxProgramName + 1)};
    long_name.resize(long_name.size() + wire::kMaxProgramName + 1, 'x');
    long_name.resize(long_name.size() + 20 + 2, 0);  // registers, no windows

    // A window whose stated size is far beyond what the payload could hold.
    Bytes huge_window = wire::EncodeCallRequest(SampleCall());
    huge_window.resize(2 + 5 + 20);  // interrupt, name "svc0e", registers
    // The window count, 1, as two bytes with the low one first. The address and the size follow,
    // and the message ends there.
    huge_window.push_back(1);
    huge_window.push_back(0);
    for (std::uint8_t b : Le32(0x20000)) huge_window.push_back(b);
    // The size claims almost 4 GiB with no bytes behind it, so the decoder has to refuse it rather
    // than trust it.
    for (std::uint8_t b : Le32(0xFFFFFFFF)) huge_window.push_back(b);

    Bytes long_peek = wire::EncodePeekRequest({0, 0});
    // The length follows the four address bytes. Its low and high byte are patched in place, which
    // leaves the size of the message valid and only the value over the limit.
    long_peek[4] = static_cast<std::uint8_t>((wire::kMaxPeekBytes + 1) & 0xFF);
    long_peek[5] = static_cast<std::uint8_t>((wire::kMaxPeekBytes + 1) >> 8);

    const Case cases[] = {
        {"too many windows", wire::EncodeCallRequest(too_many), call_decodes},
        {"window past the address space", wire::EncodeCallRequest(past_the_end), call_decodes},
        {"window far beyond it", wire::EncodeCallRequest(far_away), call_decodes},
        {"program name too long", long_name, call_decodes},
        {"window size beyond the payload", huge_window, call_decodes},
        {"peek longer than the limit", long_peek,
         [](const Bytes& b) { return wire::DecodePeekRequest(b).has_value(); }},
        {"peek reply longer than the limit",
         wire::EncodePeekReply({Bytes(wire::kMaxPeekBytes + 1)}),
         [](const Bytes& b) { return wire::DecodePeekReply(b).has_value(); }},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.decodes(c.payload)) << c.name;
}

TEST(ProtocolMalformed, HeadersThatCannotStartAFrameAreRejected) {
    Bytes valid = wire::EncodeHeader({wire::Kind::Call, wire::Status::Ok, 10});
    ASSERT_TRUE(wire::DecodeHeader(valid));
    // A length equal to the limit is accepted. It also serves as the base for the two length cases
    // below.
    Bytes at_limit = wire::EncodeHeader(
        {wire::Kind::Call, wire::Status::Ok, static_cast<std::uint32_t>(wire::kMaxPayloadBytes)});
    ASSERT_TRUE(wire::DecodeHeader(at_limit));

    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    // Each case changes a single byte of a good header: the magic starts at 0, the kind is at 4,
    // the status at 6, and the length takes 8 to 11 with the low byte first.
    const Case cases[] = {
        {"bad magic", 0, 'X'},
        {"kind 0", 4, 0},
        {"kind 5", 4, 5},
        {"unknown status", 6, 4},
        {"length just above the limit", 8,
         static_cast<std::uint8_t>((wire::kMaxPayloadBytes + 1) & 0xFF)},
        {"length far above the limit", 11, 0x80},
    };
    for (const Case& c : cases) {
        // The length cases start from the limit, because a new low byte in a length of 10 would
        // still give a small, valid number. Setting byte 11 to 0x80 gives at least 0x80000000.
        Bytes header = c.at >= 8 ? at_limit : valid;
        header[c.at] = c.value;
        EXPECT_FALSE(wire::DecodeHeader(header)) << c.name;
    }
    // One byte is missing from an otherwise valid header, so its size alone must be enough to
    // refuse it.
    EXPECT_FALSE(wire::DecodeHeader(Bytes(valid.begin(), valid.end() - 1))) << "short header";
}

}  // namespace wire_protocol_test
