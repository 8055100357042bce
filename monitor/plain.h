// The monitor's plain mode (--plain): one line per event and per block of
// traffic, for logs, tee and grep:
//
//   2025-01-31T09:30:12.345Z port 0 td svc0e 5 bytes: 48 65 6C 6C 6F  |Hello|
//   2025-01-31T09:30:12.350Z port 1 break_received
//   2025-01-31T09:30:12.400Z port 2 settings 19200 7E1 by svc04
//   dropped 12 messages (4096 bytes of traffic) so far
//
// The time is the daemon's, in UTC to the millisecond as in its trace. The
// text between bars is the bytes shown safely (glyphs/safe_text.h). Rows
// give no line: they are the screen's.
#pragma once

#include <optional>
#include <string>

#include "glyphs/safe_text.h"
#include "portbios/status/feed.h"

namespace portbios::monitor {

// The line for `message`, without its line feed; nullopt for a row.
std::optional<std::string> PlainLine(const feed::Message& message, glyphs::Charset charset);

// "2025-01-31T09:30:12.345Z"; a time the system clock cannot hold, the
// nearest it can.
std::string WallText(std::int64_t wall_ms);

// "48 65 6C".
std::string HexText(const std::vector<std::uint8_t>& bytes);

}  // namespace portbios::monitor
