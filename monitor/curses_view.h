// The full-screen view: the grid of screen.h painted with curses, the keys,
// resizes. The terminal is put back as it was on every way out (the end of
// the feed, q or Escape, SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <string>

#include "glyphs/safe_text.h"
#include "monitor/connection.h"

namespace portbios::monitor {

// 0 when quit, 1 (with the reason printed) when the daemon went or the
// terminal cannot take a full-screen view. In colour when `wants_colour` and
// the terminal has colours.
int RunFullScreen(FeedConnection& connection, glyphs::Charset charset, bool wants_colour);

}  // namespace portbios::monitor
