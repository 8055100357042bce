// A line's settings in a termios, and back: one speed table, looked up both
// ways, and the character format in c_cflag. Used by every caller that puts
// a channel's settings on a tty or reads them off one (a bound tty, a
// served pty), so that both read a termios alike.
//
// The table holds the adapter's rates that have a B constant: every rate of
// kRatesBaud but 76800, which a tty takes only by its number (termios2).
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "portbios/serial/line_settings.h"

namespace portbios {

// The B constant of `rate_baud`, if it is one of the table's.
std::optional<speed_t> SpeedOf(std::uint32_t rate_baud);
// The rate `speed` stands for, if it is one of the table's.
std::optional<std::uint32_t> RateOf(speed_t speed);

// Both directions of `settings` to the B constant of `rate_baud`; false,
// and the speeds as they were, when it has none.
bool PutSpeed(termios& settings, std::uint32_t rate_baud);

// Word length, parity and stop bits, every other bit as it was; the parity
// bit is checked on input (INPCK) only where there is one, and mark and
// space parity (CMSPAR) are off.
void PutCharacterFormat(termios& settings, const LineSettings& line);

// The settings `held` and `rate_baud` stand for, the rate as the index of
// the nearest rate of kRatesBaud.
LineSettings SettingsOf(const termios& held, std::uint32_t rate_baud);

}  // namespace portbios
