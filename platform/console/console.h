// The text console the programs were written for, on a Linux terminal.
//
// Principles of operation
//   Start. The console comes to life on the first use of any operation below,
//   which is before a program prints its first prompt. When standard input is
//   a terminal it is put into key mode then (terminal.h): raw input, Ctrl-C
//   still ending the program, set without discarding keys already typed. The
//   settings found are put back on every way out: normal end, std::exit,
//   Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE.
//   Keyboard. Bytes from the terminal are decoded into key codes as the PC
//   delivered them (keys_decoder.h) and fill the keyboard queue that `kbhit`,
//   `getch` and `getche` work on: Enter 13, Backspace 8 (0x7F or 0x08),
//   Escape 27 once no further byte follows within 50 ms, cursor and function
//   keys 0 and then their scan code on two reads. When standard input is not
//   a terminal, keys are the stream's bytes as they stand, `kbhit` is always
//   0 (every byte of a script is meant to be read), and numeric entry reads
//   its lines from the same stream, byte by byte, so that nothing beyond what
//   was asked for is taken from it.
//   Line buffer. `scanf` reads from a line buffer of its own, separate from
//   the keyboard queue (line_buffer.h). When the buffer is empty it takes one
//   line: on a terminal through the line editor (line_editor.h: echo,
//   Backspace, Enter, Escape drops the line, Ctrl-D or Ctrl-Z on an empty line
//   ends the input), which takes keys from the keyboard queue, so keys typed
//   ahead become part of the line; otherwise from the stream, without echo.
//   End of input. A numeric entry then returns -1 and leaves its variable
//   alone, and so does every later one; `getch` and `getche` end the program
//   with "<program>: end of keyboard input" on standard error and status 1.
//   Screen. Output is written at once with write(2), no buffer in between.
//   "\n" starts a new line. Text of the programs' own format strings and of
//   %s arguments is written as it stands; a character written with "%c", or
//   echoed by `getche` or the line editor, is data and is rendered safely
//   (render.h): CR, LF, BS, TAB and BEL act, every other control code and
//   every code from 0x80 up shows as its code page 437 glyph (in UTF-8, or
//   '?' where the locale is not UTF-8). The bytes are the same whether
//   standard output is a terminal or not, but for one: on a terminal, a
//   program that ends with the cursor in the middle of a line has that line
//   ended on its way out (any of those under Start), so that the shell's
//   prompt starts on a line of its own, as on the PC.
//   Cursor. The console follows the cursor over everything it writes
//   (console_cursor.h), in the terminal's size (80x25 when it has none).
//   Until a `clrscr` or `gotoxy` has placed it, `wherex` and `wherey` ask the
//   terminal once (ESC [6n, answer ESC [row;colR, waited for at most 500 ms,
//   keys arriving meanwhile kept), and fall back to the followed position.
//   Rows. The rows of `wherey` and `gotoxy` are lines of text counted from
//   the top of the screen as it stood at the last `clrscr` (or when the
//   position became known), and lines that scroll off the top count on: on a
//   terminal shorter than a program's menu, a row read with `wherey` before
//   the menu scrolled still addresses the same text afterwards, while that
//   text is on the screen (console_cursor.h). On a screen that has not
//   scrolled they are the screen's rows.
//
// Escape sequences written
//   ESC [H ESC [2J     clrscr: cursor home, clear the screen
//   ESC [row;colH      gotoxy
//   ESC [6n            cursor position request
//
// Operations (namespace dos)
//   printf      formatted output, console_format.h: %d %i %u %x %X %o %c %s
//               %% with flags, width, precision; an int shows as 16 bits
//   scanf       one conversion ("%d", "%x" or "%X") into a 16-bit variable
//   DropLine    forget the rest of the line buffer
//   kbhit       nonzero when a key waits in the keyboard queue
//   getch       one key, no echo; cursor and function keys as 0, scan code
//   getche      as getch, with echo
//   toupper     a..z to A..Z, every other code unchanged
//   clrscr      clear the screen, cursor to (1, 1)
//   gotoxy      cursor to column x, row y, both from 1; off the screen
//               (scrolled off included): ignored
//   wherex      the cursor's column, from 1
//   wherey      the cursor's row, from 1, scrolled lines counted (Rows)
#pragma once

#include <cstdint>

namespace dos {

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads one number with the single conversion in `format` ("%d", "%x" or
// "%X", blanks around it allowed) and stores its low 16 bits in `*value`.
// Returns 1 when a number was stored, 0 when none could be read (the variable
// is left alone), -1 when the input has ended before any character.
//
// White space and empty lines are skipped; the number ends at the first
// character that cannot continue it, which stays in the line buffer with the
// rest of the line for the next entry. The value is the low 16 bits of the
// exact number however long it is ("99999999999" keeps those of 99999999999).
// "%x" takes an optional sign, an optional 0x or 0X and hex digits in either
// case; "0x" without a hex digit after it reads as 0, as the C library does.
int scanf(const char* format, std::int16_t* value);
int scanf(const char* format, std::uint16_t* value);

// Drops what the line buffer still holds (the rest of the line that the last
// entry read from), so that the next numeric entry waits for a new line.
// For a program that handles an entry that was no number by asking again.
void DropLine();

int kbhit();
int getch();
int getche();
int toupper(int code);

void clrscr();
void gotoxy(int x, int y);
int wherex();
int wherey();

// Not of the DOS console: whether its output stands at the start of a line
// as followed (nothing written yet counts as such); never asks the terminal,
// never starts the console. For a message that must begin on a line of its
// own.
bool OutputAtLineStart();

}  // namespace dos
