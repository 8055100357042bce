// Output of "%c" data: whatever bytes a port BIOS or a serial peer hands
// the programs, what reaches the terminal can only be shown, never obeyed.
// The bytes are written one by one, as the programs write them, and also
// with the widths and flags a format may give "%c".
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "glyphs/cp437.h"
#include "platform/console/console_format.h"
#include "platform/console/render.h"
#include "tests/support/inert_text.h"

namespace {

using dos::console::Charset;

std::string Format(Charset charset, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string out = dos::console::FormatOutput(format, args, charset);
    va_end(args);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (Charset charset : {Charset::kUtf8, Charset::kAscii}) {
        std::string screen;
        for (std::size_t i = 0; i < size; ++i) {
            std::string shown = dos::console::RenderDataByte(data[i], charset);
            fuzz::Check(!shown.empty(), "every byte shows as something");
            if (charset == Charset::kAscii) {
                for (char c : shown)
                    fuzz::Check(static_cast<unsigned char>(c) < 0x80, "ASCII only");
            }
            screen += shown;
            // An int argument, as the programs pass a register byte.
            screen += Format(charset, "%c%-3c%5c", data[i], data[i] | 0xFF00, data[i]);
        }
        fuzz::Check(rig::InertOnTerminal(screen), "the terminal is handed no control");
    }
    if (size >= 4) {
        char32_t code = static_cast<char32_t>(data[0]) | static_cast<char32_t>(data[1]) << 8 |
                        static_cast<char32_t>(data[2]) << 16 | static_cast<char32_t>(data[3]) << 24;
        std::string encoded = glyphs::EncodeUtf8(code);
        fuzz::Check(encoded.size() >= 1 && encoded.size() <= 4, "1 to 4 bytes");
        bool c1 = code >= 0x80 && code <= 0x9F;
        bool c0 = code < 0x20 || code == 0x7F;
        if (!c1 && !c0) fuzz::Check(rig::InertOnTerminal(encoded), "well-formed UTF-8");
    }
    return 0;
}
