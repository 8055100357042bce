// How a byte of data (a character written with "%c", a key echoed by getche)
// shows on the screen. Data may come from a serial line, so it must never
// drive the terminal: only the five codes that move the cursor or ring as the
// PC screen did act; every other byte shows as its code page 437 glyph.
#pragma once

#include <string>

namespace dos::console {

enum class Charset {
    kUtf8,   // glyphs written as UTF-8
    kAscii,  // the terminal cannot show them: '?' in their place
};

// The bytes to write for the data byte `code`:
//   CR, LF, BS, TAB, BEL    the byte itself (it acts)
//   0x20-0x7E               the byte itself
//   0x00                    a blank, its glyph
//   other controls, 0x7F, 0x80-0xFF
//                           the glyph in UTF-8, or '?' on an ASCII terminal
std::string RenderDataByte(unsigned char code, Charset charset);

}  // namespace dos::console
