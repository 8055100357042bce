// What the daemon sends a subscribed monitor: one line per message, many
// lines to a Subscribe frame.
//
//   row port=3 wiring=cable peer=2 fault= line.rate=19200 line.data_bits=7 ... td=1 rd=0
//   traffic port=0 dir=td wall_ms=1738315812345 mono_us=5123456789 by=svc0e bytes=48656C6C6F
//   event port=1 wall_ms=... mono_us=... kind=break_received detail=
//   dropped messages=12 bytes=40960
//   pair name=modem text=A%20/tmp/ttyA%20115200%208N1...
//
// A row is a port as it stands: every field of the status model under its
// JSON path (fields.h; a row lacking one is refused), then whether
// characters moved either way in the last moments. The daemon sends a
// port's row again only when it has changed, and the latest replaces any
// not yet sent. A
// traffic line is a block of bytes a program moved through a port: "td" to
// the line, "rd" from it, as the function's table entry says (Traffic in
// portbios/functions/functions.h). An event is one of
// the line's events (its name as the trace writes it), or "settings" and
// "lines" for what a program set (the detail names the program). "dropped"
// counts the traffic and events the monitor did not take in time, since it
// subscribed.
//
// Every value is one word: bytes other than the printable ASCII letters,
// digits and punctuation (space, '%' and '=' among them) are written as %XX.
// Decoding refuses a line it does not know whole; a key it does not know is
// passed over, so that a newer daemon may add some.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "portbios/status/status.h"

namespace portbios::feed {

struct Row {
    PortStatus status;
    bool transmit_active = false;  // characters went to the line lately
    bool receive_active = false;   // characters came from it lately

    bool operator==(const Row&) const = default;
};

enum class Direction : std::uint8_t { Transmit, Receive };

// When something happened, on both clocks: the wall one to show, the steady
// one to order by.
struct Stamp {
    std::int64_t wall_ms = 0;  // since the epoch, UTC
    std::int64_t mono_us = 0;
};

struct Traffic {
    std::uint16_t port = 0;
    Direction direction = Direction::Transmit;
    Stamp at;
    std::string program;
    std::vector<std::uint8_t> bytes;
};

struct Event {
    std::uint16_t port = 0;
    Stamp at;
    std::string kind;  // "break_received", "settings", ...
    std::string detail;
};

// A pair (a line between two programs outside, no port): its name and the
// line the monitor shows for it (PairSummary), sent again when it changes.
struct PairLine {
    std::string name;
    std::string text;

    bool operator==(const PairLine&) const = default;
};

struct Dropped {
    std::uint64_t messages = 0;
    std::uint64_t bytes = 0;  // traffic bytes among them
};

using Message = std::variant<Row, Traffic, Event, Dropped, PairLine>;

// One line, with its line feed.
std::string Encode(const Message& message);
// A traffic line, made from the bytes where they lie.
std::string EncodeTraffic(std::uint16_t port, Direction direction, const Stamp& at,
                          std::string_view program, std::span<const std::uint8_t> bytes);

// Every line of a frame's payload; nullopt when one does not decode.
std::optional<std::vector<Message>> Decode(std::string_view payload);

}  // namespace portbios::feed
