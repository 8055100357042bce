// The text console the programs were written for, on a Linux terminal.
//
// Principles of operation
//   Keyboard. On a terminal the console puts the line discipline into a raw
//   input mode before the first prompt is printed (without discarding what was
//   already typed) and puts the original settings back on every way out:
//   normal end, Ctrl-C, SIGTERM, hang-up. Bytes from the terminal are decoded
//   into key codes as DOS delivered them and fill the keyboard queue that
//   `kbhit`, `getch` and `getche` work on. When standard input is not a
//   terminal, keys are the stream's bytes, taken as they come.
//   Line buffer. `scanf` reads from a line buffer of its own, separate from the
//   keyboard queue; when the buffer is empty it takes one line from the
//   keyboard through a small line editor (echo, Backspace, Enter, Escape drops
//   the line, Ctrl-D or Ctrl-Z at the start of a line ends the input).
//   Screen. Output is unbuffered. "\n" starts a new line. Text of the
//   programs' own format strings is written as it stands; a character written
//   with "%c" is data and is rendered safely: CR, LF, BS, TAB and BEL act,
//   every other control code and every code from 0x80 up shows as its code
//   page 437 glyph. `wherex` and `wherey` give the position the screen shows.
//
// Operations (namespace dos)
//   printf      formatted output: %d %i %u %x %X %c %s with flags, width
//   scanf       one conversion ("%d", "%x" or "%X") into a 16-bit variable
//   kbhit       nonzero when a key waits in the keyboard queue
//   getch       one key, no echo; cursor and function keys as 0, scan code
//   getche      as getch, with echo
//   toupper     a..z to A..Z, every other code unchanged
//   clrscr      clear the screen, cursor to (1, 1)
//   gotoxy      cursor to column x, row y, both from 1
//   wherex      the cursor's column, from 1
//   wherey      the cursor's row, from 1
#pragma once

#include <cstdint>

namespace dos {

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads one number with the single conversion in `format` ("%d", "%x" or
// "%X", blanks around it allowed) and stores its low 16 bits in `*value`.
// Returns 1 when a number was stored, 0 when none could be read (the variable
// is left alone), -1 when the input has ended before any character.
int scanf(const char* format, std::int16_t* value);
int scanf(const char* format, std::uint16_t* value);

int kbhit();
int getch();
int getche();
int toupper(int code);

void clrscr();
void gotoxy(int x, int y);
int wherex();
int wherey();

}  // namespace dos
