/*
 * Turns one data byte into the bytes to write, passing printable ASCII and the five acting codes
 * through and replacing the rest.
 */
#include "platform/console/render.h"

#include "glyphs/cp437.h"

namespace dos::console {
namespace {

bool ActsOnScreen(unsigned char code) {
    switch (code) {
        case '\r':
        case '\n':
        case '\b':
        case '\t':
        case '\a':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string RenderDataByte(unsigned char code, Charset charset) {
    const bool plain_ascii = code >= 0x20 && code < 0x7F;
    if (plain_ascii || ActsOnScreen(code)) return std::string(1, static_cast<char>(code));
    // Decided before the charset, so a zero byte is a blank on an ASCII terminal too, not '?'.
    if (code == 0x00) return " ";
    if (charset == Charset::kAscii) return "?";
    return glyphs::EncodeUtf8(glyphs::Cp437Glyph(code));
}

}  // namespace dos::console
