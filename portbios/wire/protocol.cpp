#include "portbios/wire/protocol.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "portbios/wire/far_address.h"

namespace portbios::wire {
namespace {

// Appends fields to a vector: one of its own, or one whose storage the
// caller keeps from message to message.
class Writer {
public:
    // Room for the message, or for a header or a call's registers, so that
    // the fields are appended without growing the vector one step at a time.
    explicit Writer(std::size_t expected = 64) : bytes_(own_) { bytes_.reserve(expected); }
    // Appends behind whatever the vector holds; FrameInto clears it first. The vector must outlive
    // the Writer.
    explicit Writer(std::vector<std::uint8_t>& into) : bytes_(into) {}

    void U8(std::uint8_t value) { bytes_.push_back(value); }
    void U16(std::uint16_t value) {
        U8(static_cast<std::uint8_t>(value));
        U8(static_cast<std::uint8_t>(value >> 8));
    }
    // The low half goes first, and in it the low byte, whatever the host's own order: 0x31534250
    // is split into 0x4250 and 0x3153 and comes out as 50 42 53 31.
    void U32(std::uint32_t value) {
        U16(static_cast<std::uint16_t>(value));
        U16(static_cast<std::uint16_t>(value >> 16));
    }
    void Bytes(std::span<const std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    std::size_t size() const { return bytes_.size(); }
    // Stores `value` over the four bytes at `at`, written before.
    void PatchU32(std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    // Moves out the vector that bytes_ refers to, so it is called on Writers that use own_; with a
    // caller's vector it would empty that one.
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> own_;
    // Refers to own_ or to the caller's vector. A copied Writer would still append to the first
    // one's storage, so Writers are handed on by reference.
    std::vector<std::uint8_t>& bytes_;
};

// Reads fields in order; after the first field that does not fit, every
// further read fails too, so a decoder checks `ok()` once at its end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t U8() {
        if (!Have(1)) return 0;
        return bytes_[pos_++];
    }
    std::uint16_t U16() {
        // Two statements fix the order of the reads; within one expression the compiler could call
        // the second U8 first and swap the bytes.
        std::uint16_t low = U8();
        std::uint16_t high = U8();
        return static_cast<std::uint16_t>(low | (high << 8));
    }
    std::uint32_t U32() {
        std::uint32_t low = U16();
        std::uint32_t high = U16();
        return low | (high << 16);
    }
    // The result points into the input and is valid only as long as that is. An empty span means
    // either a count of 0 or a failure, and ok() tells them apart.
    std::span<const std::uint8_t> View(std::size_t count) {
        if (!Have(count)) return {};
        std::span<const std::uint8_t> out = bytes_.subspan(pos_, count);
        pos_ += count;
        return out;
    }
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        std::span<const std::uint8_t> view = View(count);
        return {view.begin(), view.end()};
    }
    // For a value that was read in full but breaks a limit; it makes the later reads fail just as
    // missing bytes do.
    void Fail() { ok_ = false; }
    bool ok() const { return ok_; }
    bool AtEnd() const { return ok_ && pos_ == bytes_.size(); }

private:
    bool Have(std::size_t count) {
        // The count is compared with what is left instead of being added to pos_, so a huge count
        // cannot wrap around. pos_ never passes the size, which keeps the subtraction valid.
        if (!ok_ || bytes_.size() - pos_ < count) {
            ok_ = false;
            return false;
        }
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

void PutRegisters(Writer& w, const CpuRegisters& r) {
    // Ten registers of two bytes take 20 bytes. The order is part of the format and must stay the
    // same as in GetRegisters.
    for (std::uint16_t value : {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es, r.flags}) {
        w.U16(value);
    }
}

CpuRegisters GetRegisters(Reader& r) {
    CpuRegisters regs;
    for (std::uint16_t* field : {&regs.ax, &regs.bx, &regs.cx, &regs.dx, &regs.si, &regs.di,
                                 &regs.bp, &regs.ds, &regs.es, &regs.flags}) {
        *field = r.U16();
    }
    return regs;
}

// The real-mode address space ends at 1 MiB plus the high memory area;
// nothing in a window may lie beyond it.
constexpr std::uint32_t kAddressLimit = 0x10FFF0;

// A window's size with this bit set says that only part of its bytes
// follow: the offset and length of that stretch, then its bytes. A window
// sent whole leaves it clear.
constexpr std::uint32_t kPartlyCarried = 0x80000000;

void PutWindows(Writer& w, const std::vector<MemoryWindow>& windows) {
    // The count takes two bytes, and each window takes 8 bytes before its data. GetWindows refuses
    // more than kMaxWindows, so a sender has to stay within that.
    w.U16(static_cast<std::uint16_t>(windows.size()));
    for (const MemoryWindow& window : windows) {
        w.U32(window.linear);
        w.U32(static_cast<std::uint32_t>(window.bytes.size()));
        w.Bytes(window.bytes);
    }
}

// Into `windows`, whose storage is reused: the vector's and each window's.
void GetWindows(Reader& r, std::vector<MemoryWindow>& windows) {
    std::size_t count = r.U16();
    if (count > kMaxWindows) {
        r.Fail();
        windows.clear();
        return;
    }
    windows.resize(count);
    // Windows carried in part are filled out in the decoder's storage: their
    // sizes together are held to what whole windows could carry.
    std::size_t filled_out = 0;
    std::size_t i = 0;
    for (; i < count && r.ok(); ++i) {
        MemoryWindow& window = windows[i];
        window.linear = r.U32();
        const std::uint32_t word = r.U32();
        const bool partly = (word & kPartlyCarried) != 0;
        const std::uint32_t size = word & ~kPartlyCarried;
        if (size > kMaxPayloadBytes || window.linear > kAddressLimit ||
            size > kAddressLimit - window.linear) {
            r.Fail();
            break;
        }
        if (!partly) {
            std::span<const std::uint8_t> bytes = r.View(size);
            window.bytes.assign(bytes.begin(), bytes.end());
            continue;
        }
        const std::uint32_t offset = r.U32();
        const std::uint32_t length = r.U32();
        filled_out += size;
        if (offset > size || length > size - offset || filled_out > kMaxPayloadBytes) {
            r.Fail();
            break;
        }
        std::span<const std::uint8_t> bytes = r.View(length);
        if (!r.ok()) break;
        window.bytes.assign(size, 0);
        std::copy(bytes.begin(), bytes.end(),
                  window.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    windows.resize(i);
}

std::vector<MemoryWindow> GetWindows(Reader& r) {
    std::vector<MemoryWindow> windows;
    GetWindows(r, windows);
    return windows;
}

}  // namespace

std::optional<Header> DecodeHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    Reader r(bytes.first(kHeaderBytes));
    if (r.U32() != kMagic) return std::nullopt;
    Header header;
    std::uint16_t kind = r.U16();
    if (kind != static_cast<std::uint16_t>(Kind::Call) &&
        kind != static_cast<std::uint16_t>(Kind::Peek) &&
        kind != static_cast<std::uint16_t>(Kind::Command) &&
        kind != static_cast<std::uint16_t>(Kind::Subscribe)) {
        return std::nullopt;
    }
    header.kind = static_cast<Kind>(kind);
    std::uint16_t status = r.U16();
    if (status > static_cast<std::uint16_t>(Status::Evicted) &&
        status != static_cast<std::uint16_t>(Status::More)) {
        return std::nullopt;
    }
    header.status = static_cast<Status>(status);
    header.length = r.U32();
    if (header.length > kMaxPayloadBytes) return std::nullopt;
    return header;
}

namespace {

void PutHeader(Writer& w, const Header& header) {
    w.U32(kMagic);
    w.U16(static_cast<std::uint16_t>(header.kind));
    w.U16(static_cast<std::uint16_t>(header.status));
    w.U32(header.length);
}

}  // namespace

std::vector<std::uint8_t> EncodeHeader(const Header& header) {
    Writer w(kHeaderBytes);
    PutHeader(w, header);
    return w.Take();
}

namespace {

// A call's fields before its windows.
void PutCallHead(Writer& w, const CallRequest& request) {
    w.U8(request.interrupt);
    std::string_view name = std::string_view(request.program).substr(0, kMaxProgramName);
    w.U8(static_cast<std::uint8_t>(name.size()));
    w.Bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    PutRegisters(w, request.regs);
}

void PutCallRequest(Writer& w, const CallRequest& request) {
    PutCallHead(w, request);
    PutWindows(w, request.windows);
}

// Where the CX bytes at ES:BX lie, when they lie wholly inside one window:
// that window's index and the stretch's offset in it. None when CX is 0 or
// the stretch would wrap around the end of its segment.
struct Reached {
    std::size_t window = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};

std::optional<Reached> ReachedStretch(const CallRequest& request) {
    const CpuRegisters& regs = request.regs;
    constexpr std::size_t kSegmentBytes = 0x10000;
    const std::size_t length = regs.cx;
    if (length == 0 || length > kSegmentBytes - regs.bx) return std::nullopt;
    const std::uint32_t linear = LinearAddress(regs.es, regs.bx);
    for (std::size_t i = 0; i < request.windows.size(); ++i) {
        const MemoryWindow& window = request.windows[i];
        if (std::optional<std::size_t> at =
                OffsetInWindow(window.linear, window.bytes.size(), linear, length)) {
            return Reached{.window = i, .offset = *at, .length = length};
        }
    }
    return std::nullopt;
}

void PutReachedCallRequest(Writer& w, const CallRequest& request) {
    PutCallHead(w, request);
    const std::optional<Reached> reached = ReachedStretch(request);
    w.U16(static_cast<std::uint16_t>(request.windows.size()));
    for (std::size_t i = 0; i < request.windows.size(); ++i) {
        const MemoryWindow& window = request.windows[i];
        w.U32(window.linear);
        w.U32(static_cast<std::uint32_t>(window.bytes.size()) | kPartlyCarried);
        const bool carried = reached && reached->window == i;
        const std::size_t offset = carried ? reached->offset : 0;
        const std::size_t length = carried ? reached->length : 0;
        w.U32(static_cast<std::uint32_t>(offset));
        w.U32(static_cast<std::uint32_t>(length));
        w.Bytes(std::span<const std::uint8_t>(window.bytes).subspan(offset, length));
    }
}

void PutCallReply(Writer& w, const CallReply& reply) {
    PutRegisters(w, reply.regs);
    PutWindows(w, reply.writes);
}

// A whole frame into `frame`, its payload put by `put`; the length is filled
// in once the payload stands.
template <typename Put>
void FrameInto(std::vector<std::uint8_t>& frame, Kind kind, Status status, const Put& put) {
    // Clearing keeps the capacity, so repeated calls seldom allocate. The length goes in as 0 and
    // is patched at offset 8, the header's last four bytes: a 40-byte frame gets 28 there.
    frame.clear();
    Writer w(frame);
    PutHeader(w, {kind, status, 0});
    put(w);
    w.PatchU32(kHeaderBytes - 4, static_cast<std::uint32_t>(w.size() - kHeaderBytes));
}

}  // namespace

std::vector<std::uint8_t> EncodeCallRequest(const CallRequest& request) {
    // With a 4-byte name and no windows the payload is 1 + 1 + 4 + 20 + 2 = 28 bytes; a window of
    // 16 bytes adds 24.
    Writer w;
    PutCallRequest(w, request);
    return w.Take();
}

void EncodeCallRequestFrame(const CallRequest& request, std::vector<std::uint8_t>& frame) {
    FrameInto(frame, Kind::Call, Status::Ok, [&](Writer& w) { PutCallRequest(w, request); });
}

void EncodeReachedCallRequestFrame(const CallRequest& request, std::vector<std::uint8_t>& frame) {
    FrameInto(frame, Kind::Call, Status::Ok, [&](Writer& w) { PutReachedCallRequest(w, request); });
}

bool DecodeCallRequest(std::span<const std::uint8_t> payload, CallRequest& request) {
    Reader r(payload);
    request.interrupt = r.U8();
    std::size_t name_size = r.U8();
    // A name over the limit is refused even when its bytes are all there. Fields already stored
    // stay in the request, so its content means nothing after false.
    if (name_size > kMaxProgramName) return false;
    std::span<const std::uint8_t> name = r.View(name_size);
    request.program.assign(name.begin(), name.end());
    request.regs = GetRegisters(r);
    GetWindows(r, request.windows);
    // One test covers all the reads above: after a failure they gave zeros and empty spans without
    // reading past the end.
    return r.AtEnd();
}

std::optional<CallRequest> DecodeCallRequest(std::span<const std::uint8_t> payload) {
    CallRequest request;
    if (!DecodeCallRequest(payload, request)) return std::nullopt;
    return request;
}

std::vector<std::uint8_t> EncodeCallReply(const CallReply& reply) {
    Writer w;
    PutCallReply(w, reply);
    return w.Take();
}

void EncodeCallReplyFrame(const CallReply& reply, std::vector<std::uint8_t>& frame) {
    FrameInto(frame, Kind::Call, Status::Ok, [&](Writer& w) { PutCallReply(w, reply); });
}

std::optional<CallReply> DecodeCallReply(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    CallReply reply;
    reply.regs = GetRegisters(r);
    reply.writes = GetWindows(r);
    // Bytes after the last window make the reply invalid too, as does a window that GetWindows
    // refused.
    if (!r.AtEnd()) return std::nullopt;
    return reply;
}

std::vector<std::uint8_t> EncodePeekRequest(const PeekRequest& request) {
    Writer w;
    w.U32(request.linear);
    w.U16(request.length);
    return w.Take();
}

std::optional<PeekRequest> DecodePeekRequest(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    PeekRequest request;
    request.linear = r.U32();
    request.length = r.U16();
    // Two bytes can ask for up to 65535, so the length needs a limit of its own besides having
    // arrived whole.
    if (!r.AtEnd() || request.length > kMaxPeekBytes) return std::nullopt;
    return request;
}

std::vector<std::uint8_t> EncodePeekReply(const PeekReply& reply) {
    Writer w;
    w.U16(static_cast<std::uint16_t>(reply.bytes.size()));
    w.Bytes(reply.bytes);
    return w.Take();
}

std::optional<PeekReply> DecodePeekReply(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    std::size_t size = r.U16();
    // Tested before Bytes makes its copy. A size below what was sent is caught by AtEnd, as bytes
    // are then left over.
    if (size > kMaxPeekBytes) return std::nullopt;
    PeekReply reply;
    reply.bytes = r.Bytes(size);
    if (!r.AtEnd()) return std::nullopt;
    return reply;
}

namespace {

void PutText(Writer& w, std::string_view text) {
    // The size takes four bytes because a text may be longer than 65535 bytes, the most that two
    // can say. No terminator is written, so a zero byte inside the text survives.
    w.U32(static_cast<std::uint32_t>(text.size()));
    w.Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string GetText(Reader& r) {
    std::uint32_t size = r.U32();
    if (size > kMaxMessageBytes) {
        r.Fail();
        return {};
    }
    std::span<const std::uint8_t> text = r.View(size);
    return {text.begin(), text.end()};
}

}  // namespace

std::vector<std::uint8_t> EncodeCommandRequest(const CommandRequest& request) {
    Writer w;
    // The count is a single byte and the decoder takes at most kMaxCommandWords. {"status", "3"}
    // becomes 1 + (4 + 6) + (4 + 1) = 16 bytes.
    w.U8(static_cast<std::uint8_t>(request.words.size()));
    for (const std::string& word : request.words) PutText(w, word);
    return w.Take();
}

std::optional<CommandRequest> DecodeCommandRequest(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    CommandRequest request;
    std::size_t count = r.U8();
    if (count > kMaxCommandWords) return std::nullopt;
    // Stops at the first word that fails, so no further empty words are added. A count of 0 is
    // valid and gives an empty list.
    for (std::size_t i = 0; i < count && r.ok(); ++i) request.words.push_back(GetText(r));
    if (!r.AtEnd()) return std::nullopt;
    return request;
}

std::vector<std::uint8_t> EncodeCommandReply(const CommandReply& reply) {
    // The flag and the text's size need 5 bytes, so the 8 spare ones let the reply be written
    // without growing the vector.
    Writer w(reply.text.size() + 8);
    w.U8(reply.ok ? 1 : 0);
    PutText(w, reply.text);
    return w.Take();
}

std::optional<CommandReply> DecodeCommandReply(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    CommandReply reply;
    std::uint8_t ok = r.U8();
    // Only 0 and 1 are accepted. An empty payload passes here, because U8 gives 0 on failure, but
    // is refused at AtEnd.
    if (ok > 1) return std::nullopt;
    reply.ok = ok == 1;
    reply.text = GetText(r);
    if (!r.AtEnd()) return std::nullopt;
    return reply;
}

std::vector<std::uint8_t> Frame(Kind kind, Status status, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frames;
    FramesInto(frames, kind, status, payload);
    return frames;
}

void FramesInto(std::vector<std::uint8_t>& frames, Kind kind, Status status,
                std::span<const std::uint8_t> payload) {
    const std::size_t pieces =
        payload.empty() ? 1 : (payload.size() + kMaxPayloadBytes - 1) / kMaxPayloadBytes;
    frames.clear();
    frames.reserve(pieces * kHeaderBytes + payload.size());
    Writer w(frames);
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::span<const std::uint8_t> part =
            payload.subspan(piece * kMaxPayloadBytes)
                .first(std::min(kMaxPayloadBytes, payload.size() - piece * kMaxPayloadBytes));
        PutHeader(w, {kind, piece + 1 < pieces ? Status::More : status,
                      static_cast<std::uint32_t>(part.size())});
        w.Bytes(part);
    }
}

}  // namespace portbios::wire
