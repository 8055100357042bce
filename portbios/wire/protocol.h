// The requests between the programs and the resident port BIOS, and their
// answers: one codec, used by both ends.
//
// Every message is a frame: a 12-byte header (magic "PBS1", kind, status,
// payload length, all little-endian) and its payload. A program sends a Call
// (an interrupt with its registers and the program buffers that far pointers
// may address) or a Peek (bytes of the port BIOS's own memory); `portbiosd
// status`, `stop` and `reset` send a Command (its words), which no interrupt
// call can: looking at the adapter this way changes nothing in it. The port
// BIOS answers each with a frame of the same kind. Decoding checks every length
// against what the frame holds and never reads past it: a malformed frame is
// an error, never a partial result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace portbios::wire {

inline constexpr std::uint32_t kMagic = 0x31534250;  // "PBS1" in memory order
inline constexpr std::size_t kHeaderBytes = 12;
// The largest payload either end accepts: a 64 KiB segment of buffers with
// room for the registers and the window headers.
inline constexpr std::size_t kMaxPayloadBytes = 80 * 1024;
// The largest message a receiving end joins from frames (Status::More): the
// status of the largest adapter, in its longest form, several times over.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
// A program's name is for the trace and the log: longer names are cut.
inline constexpr std::size_t kMaxProgramName = 32;
// The program buffers one call may reach: a program hands over its few
// buffers, and a bound keeps what a malformed frame makes the daemon hold
// small.
inline constexpr std::size_t kMaxWindows = 8;
// A peek reads a status block or a name in the port BIOS's memory; a page
// holds the largest with room to spare.
inline constexpr std::size_t kMaxPeekBytes = 4096;

enum class Kind : std::uint16_t {
    Call = 1,
    Peek = 2,
    Command = 3,
    // A monitor's subscription: the request's words (a CommandRequest) name
    // the ports it watches, none for all. The daemon answers with a stream
    // of Subscribe frames, each a block of feed lines (portbios/status/feed.h),
    // for as long as the connection lasts; Refused, with a CommandReply
    // saying why, when it takes no more monitors or a word names no port.
    Subscribe = 4,
};

enum class Status : std::uint16_t {
    Ok = 0,
    BadRequest = 1,  // the frame could not be decoded
    Refused = 2,     // the peer may not use this port BIOS
    // The port BIOS closed this idle connection to make room for another;
    // the request it answers was not served, and may be sent again on a new
    // connection.
    Evicted = 3,
    // A piece of a message larger than one frame (an adapter's status, a
    // block of feed lines): the frames that follow, of the same kind, carry
    // the rest of its payload, and the last of them the message's own
    // status. Apart from the answers' own statuses, which may grow.
    More = 0x100,
};

// The port number no channel has, DX 0xFFFF: a program holds it until a
// port number is read, so that a call made without one reaches no port and
// is answered AH 0xFF where it shows, instead of acting on port 0. Ports run
// from 0 to 0xFFFE.
inline constexpr std::uint16_t kNoPort = 0xFFFF;

// Every register of the intr form; the int86 form uses a subset.
struct CpuRegisters {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
    std::uint16_t bp = 0;
    std::uint16_t ds = 0;
    std::uint16_t es = 0;
    std::uint16_t flags = 0;

    bool operator==(const CpuRegisters&) const = default;
};

// A stretch of memory at a real-mode linear address (segment * 16 + offset).
struct MemoryWindow {
    std::uint32_t linear = 0;
    std::vector<std::uint8_t> bytes;

    bool operator==(const MemoryWindow&) const = default;
};

struct CallRequest {
    std::uint8_t interrupt = 0x14;
    std::string program;  // the calling program's name, for traces
    CpuRegisters regs;
    std::vector<MemoryWindow> windows;  // program buffers the call may address
};

struct CallReply {
    CpuRegisters regs;
    std::vector<MemoryWindow> writes;  // bytes the call stored into the windows
};

struct PeekRequest {
    std::uint32_t linear = 0;
    std::uint16_t length = 0;
};

// Bytes of memory the port BIOS does not have read as 0xFF, as an unmapped
// bus did.
struct PeekReply {
    std::vector<std::uint8_t> bytes;
};

// A command to the daemon itself: its name and arguments, e.g. {"status",
// "3"}.
struct CommandRequest {
    std::vector<std::string> words;
};

// What the command gave: its text (the status table, a message), and
// whether it did what was asked.
struct CommandReply {
    bool ok = false;
    std::string text;
};

// A command names a few ports or ranges at most; this bounds what a
// malformed one makes the daemon hold.
inline constexpr std::size_t kMaxCommandWords = 64;

struct Header {
    Kind kind = Kind::Call;
    Status status = Status::Ok;
    std::uint32_t length = 0;
};

// Header of a frame; nullopt when the magic is wrong, the kind unknown or the
// length above kMaxPayloadBytes.
std::optional<Header> DecodeHeader(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> EncodeHeader(const Header& header);

std::vector<std::uint8_t> EncodeCallRequest(const CallRequest& request);
std::optional<CallRequest> DecodeCallRequest(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> EncodeCallReply(const CallReply& reply);
// The same, for an end that makes one call after another: a whole frame of
// kind Call into `frame`, and a request decoded into `request`, both in the
// storage they hold from the last one. A request that does not decode gives
// false and leaves `request` unspecified.
void EncodeCallRequestFrame(const CallRequest& request, std::vector<std::uint8_t>& frame);
void EncodeCallReplyFrame(const CallReply& reply, std::vector<std::uint8_t>& frame);
// The same request frame, carrying of the windows' bytes only those the
// call can reach: a function reaches the program's memory only as the CX
// bytes at ES:BX, inside one window. Every window goes with its address and
// size; the window that holds that stretch carries it, and no other byte
// goes (a block call carries its block, not the buffer around it). Decoded,
// each window has its size again, the bytes not carried 0: the call reads
// and writes what it would have in the whole windows.
void EncodeReachedCallRequestFrame(const CallRequest& request, std::vector<std::uint8_t>& frame);
bool DecodeCallRequest(std::span<const std::uint8_t> payload, CallRequest& request);
std::optional<CallReply> DecodeCallReply(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> EncodePeekRequest(const PeekRequest& request);
std::optional<PeekRequest> DecodePeekRequest(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> EncodePeekReply(const PeekReply& reply);
std::optional<PeekReply> DecodePeekReply(std::span<const std::uint8_t> payload);

std::vector<std::uint8_t> EncodeCommandRequest(const CommandRequest& request);
std::optional<CommandRequest> DecodeCommandRequest(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> EncodeCommandReply(const CommandReply& reply);
std::optional<CommandReply> DecodeCommandReply(std::span<const std::uint8_t> payload);

// A whole message: its payload in one frame, or, when it is larger than a
// frame holds, in pieces of kMaxPayloadBytes, every frame but the last of
// status More.
std::vector<std::uint8_t> Frame(Kind kind, Status status, std::span<const std::uint8_t> payload);
// The same into `frames`, whose storage is kept from the last message.
void FramesInto(std::vector<std::uint8_t>& frames, Kind kind, Status status,
                std::span<const std::uint8_t> payload);

}  // namespace portbios::wire
