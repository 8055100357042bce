// The glyphs of code page 437, the character set of the PC text screen, so
// that any byte can be shown as a character instead of acting on the terminal.
#pragma once

#include <string>

namespace glyphs {

// The Unicode code point of the glyph the PC screen showed for `code`. The
// control codes 0x01-0x1F and 0x7F have glyphs of their own (smileys, arrows,
// a house); 0x00 shows as a blank.
char32_t Cp437Glyph(unsigned char code);

// `code_point` as UTF-8 (1 to 4 bytes). Code points beyond U+10FFFF and the
// surrogates are not characters and give U+FFFD.
std::string EncodeUtf8(char32_t code_point);

}  // namespace glyphs
