// The terminal itself: its key mode, putting it back, its size, its charset,
// the line its output was left in.
//
// Key mode is the line discipline's raw input with the interrupt key kept:
//   off   ICANON ECHO ECHONL IEXTEN (no line editing, no echo, no ^V ^O),
//         ICRNL INLCR IGNCR (Enter arrives as CR), IXON (^S ^Q reach the
//         program), ISTRIP INPCK PARMRK
//   on    ISIG with VINTR = ^C, so Ctrl-C ends the program; VQUIT and VSUSP
//         disabled, so ^\ and ^Z arrive as keys; OPOST ONLCR, so "\n" starts
//         a new line; VMIN 1, VTIME 0
// It is set with TCSANOW, so keys typed before the program got this far are
// kept. The settings found are put back on every way out: at exit (atexit),
// and on SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS,
// SIGFPE and SIGILL, after which the signal takes its default course. A
// signal that was ignored, or is handled by someone else (a sanitizer), when
// the console starts is left as it is.
//
// The same ways out end the output's line: when standard output is a
// terminal and a program ends with its cursor in the middle of a line, a
// "\n" is written first, so that the shell's prompt starts on a line of its
// own, as the PC's shell started it. Output that is not a terminal keeps
// exactly the bytes the program wrote.
#pragma once

#include <optional>

#include "platform/console/render.h"

namespace dos::console::terminal {

// Puts the terminal on `fd` into key mode and arranges for its settings to
// be put back. False when `fd` is not a terminal or refuses the settings.
bool EnterKeyMode(int fd);

// Puts back the settings that EnterKeyMode found. Safe in a signal handler.
void RestoreSettings();

// Has the output's line ended on every way out (above) when `fd` is a
// terminal; nothing otherwise. The screen tells where its line stands with
// OutputMidLine after every move of the cursor.
void EndLineOnExit(int fd);
// Whether the output now stands in the middle of a line. Safe in a signal
// handler.
void OutputMidLine(bool mid_line);

struct ScreenSize {
    int columns = 0;
    int rows = 0;
};

// The size of the terminal on `fd`, when it is one and knows its size.
std::optional<ScreenSize> QueryScreenSize(int fd);

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) writes UTF-8. The plain
// C or POSIX locale, and none at all, count as UTF-8: here they mostly mean a
// locale that did not travel along (ssh, sudo, a service, a test run) to a
// terminal that is UTF-8 all the same, and this way a program shows the same
// bytes in a script and in a test as on the desktop. A locale that names
// another codeset gets '?' for the glyphs, since UTF-8 bytes could act as
// 8-bit control codes on such a terminal.
Charset LocaleCharset();

}  // namespace dos::console::terminal
