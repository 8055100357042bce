/*
 * Maps bytes one by one; zero becomes a space in either charset, so the charset matters just for
 * the other bytes outside printable ASCII.
 */
#include "glyphs/safe_text.h"

#include "glyphs/cp437.h"

namespace glyphs {

std::string SafeText(std::span<const std::uint8_t> bytes, Charset charset) {
    std::string text;
    // A minimum, since a glyph outside ASCII takes several bytes in UTF-8.
    text.reserve(bytes.size());
    for (std::uint8_t code : bytes) {
        if (code >= 0x20 && code < 0x7F) {
            text += static_cast<char>(code);
        } else if (code == 0x00) {
            text += ' ';
        } else if (charset == Charset::kAscii) {
            text += '?';
        } else {
            text += EncodeUtf8(Cp437Glyph(code));
        }
    }
    return text;
}

}  // namespace glyphs
