// What a bound tty's termios holds beyond a line's settings (which are the
// codec's, termios/termios_codec.h): raw mode and the flow control.
//
// The tty runs raw: no echo, no line editing, no translation of CR or NL,
// eight bits through, reads marked with PARMRK (tty_input.h), CLOCAL so that
// DCD neither blocks nor hangs up the line (the port BIOS watches DCD
// itself). The rate is set apart: a rate without a B constant goes through
// portbios/termios/termios2.h.
#pragma once

#include <termios.h>

#include "portbios/serial/channel_settings.h"

namespace portbios {

// Raw mode, as above, on top of what `settings` holds.
void MakeRaw(termios& settings);

// What the kernel does of the flow control itself: transmit XON/XOFF (IXON)
// with the channel's characters, RTS/CTS when CTS holds the transmitter.
// IXOFF stays off: the kernel would send XOFF as its own input buffer fills,
// which the daemon empties at once, not at the channel's water marks; the
// channel sends XOFF and XON itself (the stop and start characters are the
// channel's, so that tcflow can send them ahead of the output).
void PutFlow(termios& settings, const FlowControl& flow);

}  // namespace portbios
