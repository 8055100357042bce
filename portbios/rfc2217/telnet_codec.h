// The Telnet stream (RFC 854, 855): data with its IAC escapes, option
// negotiation and subnegotiation, as a pure codec that touches no socket.
//
// The decoder takes bytes as they come off the connection, in pieces of any
// size, and turns them into events: runs of data (IAC IAC made one 0xFF),
// WILL/WONT/DO/DONT of an option, a subnegotiation with its payload
// unescaped, and the other commands. Outside binary mode a carriage return is
// sent as CR NUL and read back as CR alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace portbios::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kSb = 250;  // subnegotiation begins
inline constexpr std::uint8_t kSe = 240;  // and ends
inline constexpr std::uint8_t kNop = 241;

enum class Verb : std::uint8_t { Will = 251, Wont = 252, Do = 253, Dont = 254 };

namespace option {
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;
}  // namespace option

// Longest subnegotiation payload kept; a longer one is cut to this (a COM
// port message is a few bytes, a signature a line of text).
inline constexpr std::size_t kMaxSubnegotiationBytes = 512;

struct Event {
    enum class Kind : std::uint8_t { Data, Negotiation, Subnegotiation, Command };
    Kind kind = Kind::Data;
    Verb verb = Verb::Will;           // Negotiation
    std::uint8_t option = 0;          // Negotiation, Subnegotiation
    std::uint8_t command = 0;         // Command: the byte after IAC
    std::vector<std::uint8_t> bytes;  // Data, Subnegotiation payload

    bool operator==(const Event&) const = default;
};

class Decoder {
public:
    // Outside binary mode (the default until both ends agree) CR NUL reads
    // as CR.
    void SetBinary(bool binary) { binary_ = binary; }

    // Appends the events of `input` to `events`; a command split between two
    // pieces is completed by the next.
    void Feed(std::span<const std::uint8_t> input, std::vector<Event>& events);
    // As Feed, but stops after the first negotiation, so that what it
    // agrees (binary mode) holds from the next byte on; how many bytes of
    // `input` were taken.
    std::size_t FeedToNegotiation(std::span<const std::uint8_t> input, std::vector<Event>& events);

private:
    enum class State : std::uint8_t {
        Data,
        Iac,       // after IAC
        Verb,      // after IAC WILL/WONT/DO/DONT
        SbOption,  // after IAC SB
        Sb,        // in a subnegotiation's payload
        SbIac,     // after IAC inside it
    };

    void AddData(std::uint8_t byte, std::vector<Event>& events);
    // Adds the data from `at` up to the next IAC, or `end`; where it
    // stopped.
    const std::uint8_t* AddRun(const std::uint8_t* at, const std::uint8_t* end,
                               std::vector<Event>& events);

    State state_ = State::Data;
    Verb verb_ = Verb::Will;
    bool binary_ = false;
    bool after_cr_ = false;
    std::uint8_t sb_option_ = 0;
    std::vector<std::uint8_t> sb_payload_;
};

// Appends `data` as it goes on the wire: IAC doubled, and outside binary
// mode CR followed by NUL.
void AppendData(std::span<const std::uint8_t> data, bool binary, std::vector<std::uint8_t>& out);
void AppendNegotiation(Verb verb, std::uint8_t option, std::vector<std::uint8_t>& out);
// IAC SB option payload IAC SE, with IAC in the payload doubled.
void AppendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                          std::vector<std::uint8_t>& out);

}  // namespace portbios::telnet
