// Bytes from a line shown on one line of a terminal: each byte one
// character, none of them acting (no cursor moves, no bell, no escape
// sequences), so that whatever a peer sends cannot drive the terminal.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace glyphs {

enum class Charset {
    kUtf8,   // glyphs written as UTF-8
    kAscii,  // the terminal cannot show them: '?' in their place
};

// 0x20-0x7E as themselves; 0x00 a blank; every other byte (the controls,
// 0x7F, 0x80-0xFF) its code page 437 glyph in UTF-8, or '?' on an ASCII
// terminal.
std::string SafeText(std::span<const std::uint8_t> bytes, Charset charset);

}  // namespace glyphs
