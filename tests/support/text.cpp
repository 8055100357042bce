/*
 * Turns the text a test expects into the bytes a terminal delivers, and raw output into forms a
 * test can print or compare. The functions share no state, and those that return text build a new
 * string from their arguments. ExitedPtyText works on PtyText's result, while ReturnedField goes
 * the other way and reads a number back out of a program's output.
 */
#include "tests/support/text.h"

#include <cstdio>

namespace rig {

std::string PtyText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string ExitedPtyText(std::string_view text) {
    std::string out = PtyText(text);
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
    return out;
}

std::string Printable(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        // A char may be signed: unconverted, 0xC3 would be negative and print as a run of Fs
        // instead of \xC3.
        auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0x1B:
                out += "\\e";
                break;
            default:
                if (byte >= 0x20 && byte < 0x7F) {
                    out += c;
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                }
        }
    }
    return out;
}

std::string Hex(unsigned value, int digits, LetterCase letters) {
    char text[16] = {};
    std::snprintf(text, sizeof text, letters == LetterCase::kLower ? "%0*x" : "%0*X", digits,
                  value);
    return text;
}

std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::optional<unsigned> ReturnedField(const std::string& out, const std::string& field) {
    const std::size_t line = out.rfind("\nReturn - ");
    if (line == std::string::npos) return std::nullopt;
    const std::size_t at = out.find(field, line);
    if (at == std::string::npos) return std::nullopt;
    // At most four characters are read, and stoul stops at the first that is no hex digit:
    // "1F\r\n" gives 31.
    return static_cast<unsigned>(std::stoul(out.substr(at + field.size(), 4), nullptr, 16));
}

}  // namespace rig
