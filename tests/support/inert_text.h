// Whether text handed to a terminal can only be shown, never obeyed: the
// measure the fuzz targets of the console's output and the terminal safety
// tests apply to what the programs write.
#pragma once

#include <cstddef>
#include <string_view>

namespace rig {

// True when `text` is well-formed UTF-8 with no C0 control but CR, LF, BS,
// TAB and BEL, no DEL and no C1 control (U+0080 to U+009F). Malformed UTF-8
// fails too: a terminal may read a stray byte as the start of a control.
inline bool InertOnTerminal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            bool control = lead < 0x20 || lead == 0x7F;
            bool allowed =
                lead == '\r' || lead == '\n' || lead == '\b' || lead == '\t' || lead == '\a';
            if (control && !allowed) return false;
            ++i;
            continue;
        }
        std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (extra == 0 || lead > 0xF4 || i + extra >= text.size()) return false;
        char32_t code = lead & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};  // shorter forms are overlong
        if (code < kLeast[extra] || code > 0x10FFFF) return false;
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        if (code >= 0x80 && code <= 0x9F) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace rig
