/*
 * Builds JSON text by appending, with no tree of values kept. Each Add method of JsonObject turns
 * its value into JSON text and ends in AddRaw, which puts in the comma and the key, so separators
 * are handled in one place. The braces come with Text(), and a nested object is copied in as text
 * when it is added, so fields it gains later do not reach the outer one. Keys are not checked for
 * duplicates.
 */
#include "portbios/base/json.h"

#include <cstdio>

namespace portbios {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
// Overlong forms, surrogates and code points past U+10FFFF are not valid.
std::size_t Utf8SequenceLength(std::string_view text) {
    // char may be signed, and then 0xC2 would compare as negative; text must not be empty, since
    // the lead byte is read at once.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char min_second = 0x80;
    unsigned char max_second = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 to E0 9F would spell code points below U+0800, which fit in two bytes; the other
        // three limits cut off surrogates (ED), code points below U+10000 (F0) and those past
        // U+10FFFF (F4).
        if (lead == 0xE0) min_second = 0xA0;
        if (lead == 0xED) max_second = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) min_second = 0x90;
        if (lead == 0xF4) max_second = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused before its missing bytes are read.
    if (text.size() < length) return 0;
    if (byte(1) < min_second || byte(1) > max_second) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text.substr(i));
            if (length == 0) {
                // One byte is passed over, not the whole broken sequence: E2 82 41 gives two
                // U+FFFD and then the A, which is kept.
                out += kReplacement;
                ++i;
            } else {
                out += text.substr(i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

// json goes in unescaped, so the caller must hand over a finished JSON value.
JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
    if (!fields_.empty()) fields_ += ',';
    fields_ += JsonString(key);
    fields_ += ':';
    fields_ += json;
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
    return AddRaw(key, JsonString(text));
}

JsonObject& JsonObject::AddNumber(std::string_view key, std::int64_t number) {
    return AddRaw(key, std::to_string(number));
}

JsonObject& JsonObject::AddBool(std::string_view key, bool value) {
    return AddRaw(key, value ? "true" : "false");
}

JsonObject& JsonObject::AddFixed(std::string_view key, std::int64_t units, int digits) {
    std::int64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    const bool negative = units < 0;
    // Magnitudes are split without negating, so that the lowest value too
    // comes out right.
    const std::int64_t whole = units / scale;
    const std::int64_t fraction = units % scale;
    // Integer division drops the sign of a small negative: -5 with two digits has whole 0 and
    // fraction -5, so the sign is written here and the result is -0.05.
    std::string text = negative && whole == 0 ? "-0" : std::to_string(whole);
    if (digits > 0) {
        std::string decimals = std::to_string(fraction < 0 ? -fraction : fraction);
        text += '.';
        // fraction is below 10^digits, so decimals has at most digits characters and the count of
        // zeros cannot wrap.
        text += std::string(static_cast<std::size_t>(digits) - decimals.size(), '0');
        text += decimals;
    }
    return AddRaw(key, text);
}

JsonObject& JsonObject::AddArray(std::string_view key, std::span<const JsonObject> objects) {
    std::string json = "[";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i != 0) json += ',';
        json += objects[i].Text();
    }
    json += ']';
    return AddRaw(key, json);
}

JsonObject& JsonObject::AddObject(std::string_view key, const JsonObject& object) {
    return AddRaw(key, object.Text());
}

}  // namespace portbios
