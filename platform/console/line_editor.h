// The console's line editor: how a line of numeric entry is typed on a
// terminal.
//
// Keys come from the keyboard queue, so keys typed ahead become part of the
// line. A character (0x20-0x7E, or a byte from 0x80 up, shown as its glyph)
// is echoed and added, and TAB as a blank, while the line has room before the
// screen's last column (the row is not left, so Backspace can always erase
// what it shows); past that the terminal's bell rings. When the cursor
// stands where not one character fits (a prompt as wide as the screen), the
// first character goes to the start of the next row. Backspace erases the
// last character (BS, blank, BS). Escape drops the line: a backslash and a
// new line show it, and typing starts afresh. Enter (CR, or LF) ends the line:
// the cursor goes to the start of the next line and the line ends with '\n'.
// Ctrl-D or Ctrl-Z on an empty line is the end of the input. A key of two
// codes (0 and a scan code) and every other control code are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos::console {

// Where the editor takes its keys.
class KeySource {
public:
    virtual ~KeySource() = default;
    // The next key code, waiting for it; nothing once the keyboard has ended.
    virtual std::optional<int> NextKey() = 0;
};

// Where the editor shows the line.
class EchoScreen {
public:
    virtual ~EchoScreen() = default;
    // Writes the console's own bytes (BS, blanks, line ends) as they stand.
    virtual void WriteText(std::string_view text) = 0;
    // Writes a typed character as a data byte is shown.
    virtual void WriteData(unsigned char code) = 0;
    // The column the next character goes to, and the screen's width.
    virtual int Column() const = 0;
    virtual int Columns() const = 0;
};

// Reads one line. Gives nothing at the end of the input: Ctrl-D or Ctrl-Z on
// an empty line, or the keyboard ending with nothing typed. When the keyboard
// ends in the middle of a line, that line is given without its line end.
std::optional<std::string> EditLine(KeySource& keys, EchoScreen& screen);

}  // namespace dos::console
