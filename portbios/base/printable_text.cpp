/*
 * Turns text into a form that is plain to show, one character at a time: printable ASCII and
 * accepted UTF-8 sequences are copied, and a refused byte is written as four characters. After a
 * refusal the scan moves on by one byte, so the bytes behind it are judged afresh.
 */
#include "portbios/base/printable_text.h"

#include <cstdint>

namespace portbios {

std::string PrintableText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&shown](unsigned char byte) {
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0x0F];
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += static_cast<char>(byte);
            ++at;
            continue;
        }
        // A whole UTF-8 sequence of a character from U+00A0 up stands as it
        // is; everything else is escaped byte by byte.
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            code = byte & 0x1Fu;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            code = byte & 0x0Fu;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            code = byte & 0x07u;
        }
        bool whole = length > 0 && at + length <= text.size();
        for (std::size_t i = 1; whole && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Indexed by length: the smallest code that needs that many bytes. E0 80 AF decodes to
        // 0x2F, below 0x800, and is refused as overlong.
        const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
        // C2 9B is well formed but decodes to U+009B, a C1 control, so it comes out as \xc2\x9b.
        whole = whole && code >= lowest[length] && code >= 0xA0 && code <= 0x10FFFF &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (whole) {
            shown.append(text.substr(at, length));
            at += length;
        } else {
            escape(byte);
            ++at;
        }
    }
    return shown;
}

}  // namespace portbios
