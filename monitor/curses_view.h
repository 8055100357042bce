// The full-screen view: the grid of screen.h painted with curses, the keys,
// resizes. The terminal is put back as it was on every way out (q or
// Escape, SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <string>

#include "glyphs/safe_text.h"
#include "monitor/connection.h"

namespace portbios::monitor {

// 0 when quit, 1 (with the reason printed) when the terminal cannot take a
// full-screen view or the daemon's first frame is wrong. A daemon that goes
// is waited for, the title saying so, and watched again once one serves
// the socket. In colour when `wants_colour` and
// the terminal has colours.
int RunFullScreen(FeedLink& link, glyphs::Charset charset, bool wants_colour);

}  // namespace portbios::monitor
