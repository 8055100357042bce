/*
 * Formats printf-style output with the integer sizes of a 16-bit program. FormatOutput copies
 * plain text and, at a '%', has ReadConversion parse the specification and PutConversion append
 * the result. Numbers are narrowed by TakeSigned or TakeUnsigned, turned into text by Digits and
 * laid out by PutNumber; characters and strings go through PutText. The helpers share one argument
 * list by reference, so arguments must be taken strictly in the order the format names them.
 */
#include "platform/console/console_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dos::console {
namespace {

// The size an argument is cut to: kNone and kShort keep 16 bits, kChar 8, kLong 32 and kWide 64.
enum class Length { kNone, kChar, kShort, kLong, kWide };

struct Conversion {
    bool left_align = false;
    bool zero_pad = false;
    bool space_sign = false;
    bool plus_sign = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;  // -1: none given
    Length length = Length::kNone;
    char letter = 0;
};

// Reads the flags, width, precision and length of the conversion that starts
// after a '%' at `*cursor`; leaves `*cursor` on the conversion letter.
Conversion ReadConversion(const char*& cursor, std::va_list& args) {
    Conversion conv;
    for (;; ++cursor) {
        if (*cursor == '-') {
            conv.left_align = true;
        } else if (*cursor == '0') {
            conv.zero_pad = true;
        } else if (*cursor == ' ') {
            conv.space_sign = true;
        } else if (*cursor == '+') {
            conv.plus_sign = true;
        } else if (*cursor == '#') {
            conv.alternate = true;
        } else {
            break;
        }
    }
    if (*cursor == '*') {
        // A width from the arguments may be negative, which asks for left alignment: -6 acts as
        // the flag '-' with width 6. It is taken before the precision and the value, as the caller
        // passed them.
        conv.width = va_arg(args, int);
        if (conv.width < 0) {
            conv.left_align = true;
            conv.width = -conv.width;
        }
        ++cursor;
    } else {
        while (*cursor >= '0' && *cursor <= '9') conv.width = conv.width * 10 + (*cursor++ - '0');
    }
    if (*cursor == '.') {
        ++cursor;
        // A '.' without digits means precision 0, which differs from no precision at all.
        conv.precision = 0;
        if (*cursor == '*') {
            conv.precision = va_arg(args, int);
            // A negative precision from the arguments counts as none given, so zero padding stays
            // in force.
            if (conv.precision < 0) conv.precision = -1;
            ++cursor;
        } else {
            while (*cursor >= '0' && *cursor <= '9') {
                conv.precision = conv.precision * 10 + (*cursor++ - '0');
            }
        }
    }
    if (*cursor == 'h') {
        ++cursor;
        conv.length = Length::kShort;
        if (*cursor == 'h') {
            ++cursor;
            conv.length = Length::kChar;
        }
    } else if (*cursor == 'l') {
        ++cursor;
        conv.length = Length::kLong;
        if (*cursor == 'l') {
            ++cursor;
            conv.length = Length::kWide;
        }
    } else if (*cursor == 'z' || *cursor == 'j' || *cursor == 't') {
        ++cursor;
        conv.length = Length::kWide;
    }
    // The letter may be the format's closing NUL when the text ends early. The cursor stays on it,
    // so the caller's loop can still see the end.
    conv.letter = *cursor;
    return conv;
}

// Reads the argument in the type it was passed as, since char and short arrive promoted to int,
// and only then narrows it. The cast back to 64 bits keeps the sign: 40000 under "%d" becomes
// -25536.
std::int64_t TakeSigned(std::va_list& args, Length length) {
    switch (length) {
        case Length::kChar:
            return static_cast<std::int8_t>(va_arg(args, int));
        case Length::kNone:
        case Length::kShort:
            return static_cast<std::int16_t>(va_arg(args, int));
        case Length::kLong:
            return static_cast<std::int32_t>(va_arg(args, long));
        case Length::kWide:
            return va_arg(args, long long);
    }
    return 0;
}

// The unsigned counterpart: -1 under "%x" becomes 65535 and shows as ffff, not ffffffff.
std::uint64_t TakeUnsigned(std::va_list& args, Length length) {
    switch (length) {
        case Length::kChar:
            return static_cast<std::uint8_t>(va_arg(args, unsigned));
        case Length::kNone:
        case Length::kShort:
            return static_cast<std::uint16_t>(va_arg(args, unsigned));
        case Length::kLong:
            return static_cast<std::uint32_t>(va_arg(args, unsigned long));
        case Length::kWide:
            return va_arg(args, unsigned long long);
    }
    return 0;
}

void Pad(std::string& out, std::size_t count, char fill) {
    out.append(count, fill);
}

// Writes `prefix` (sign or 0x) and `digits` into `out`, padded to the width.
void PutNumber(std::string& out, const Conversion& conv, std::string_view prefix,
               std::string digits) {
    if (conv.precision >= 0) {
        // An explicit precision of 0 shows the value 0 as no digits at all.
        if (conv.precision == 0 && digits == "0") digits.clear();
        // Precision is a minimum count of digits, sign and prefix not included: "%.4x" of 42 gives
        // 002a. Longer numbers are never cut.
        if (digits.size() < static_cast<std::size_t>(conv.precision)) {
            digits.insert(0, static_cast<std::size_t>(conv.precision) - digits.size(), '0');
        }
    }
    const std::size_t body = prefix.size() + digits.size();
    const std::size_t width = static_cast<std::size_t>(conv.width);
    // The sizes are unsigned, so the comparison must come first; a body wider than the field would
    // otherwise wrap to a huge padding.
    const std::size_t padding = width > body ? width - body : 0;
    if (conv.left_align) {
        out += prefix;
        out += digits;
        Pad(out, padding, ' ');
    } else if (conv.zero_pad && conv.precision < 0) {
        out += prefix;
        Pad(out, padding, '0');
        out += digits;
    } else {
        Pad(out, padding, ' ');
        out += prefix;
        out += digits;
    }
}

std::string Digits(std::uint64_t value, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string digits;
    // The body runs at least once so that 0 yields "0", the text PutNumber compares with for
    // precision 0.
    do {
        digits.insert(digits.begin(), set[value % base]);
        value /= base;
    } while (value != 0);
    return digits;
}

// Text is padded with blanks even when the zero flag is set.
void PutText(std::string& out, const Conversion& conv, const std::string& text) {
    const std::size_t width = static_cast<std::size_t>(conv.width);
    const std::size_t padding = width > text.size() ? width - text.size() : 0;
    if (!conv.left_align) Pad(out, padding, ' ');
    out += text;
    if (conv.left_align) Pad(out, padding, ' ');
}

void PutConversion(std::string& out, const Conversion& conv, std::va_list& args, Charset charset) {
    switch (conv.letter) {
        case 'd':
        case 'i': {
            const std::int64_t value = TakeSigned(args, conv.length);
            std::string_view sign;
            if (value < 0) {
                sign = "-";
            } else if (conv.plus_sign) {
                sign = "+";
            } else if (conv.space_sign) {
                sign = " ";
            }
            // The magnitude of the most negative value does not fit its type.
            const std::uint64_t magnitude = value < 0 ? ~static_cast<std::uint64_t>(value) + 1
                                                      : static_cast<std::uint64_t>(value);
            // The digits are made from the magnitude alone, and the sign travels separately so
            // that PutNumber can put zeros after it.
            PutNumber(out, conv, sign, Digits(magnitude, 10, false));
            return;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            const std::uint64_t value = TakeUnsigned(args, conv.length);
            const unsigned base = conv.letter == 'u' ? 10 : conv.letter == 'o' ? 8 : 16;
            std::string digits = Digits(value, base, conv.letter == 'X');
            std::string_view prefix;
            // Zero gets no prefix, so "%#x" of 0 is plain 0.
            if (conv.alternate && value != 0 && base == 16)
                prefix = conv.letter == 'X' ? "0X" : "0x";
            // The octal mark is a digit rather than a prefix, so it counts towards the precision:
            // "%#.3o" of 8 gives 010, not 0010.
            if (conv.alternate && base == 8 && digits.front() != '0') digits.insert(0, 1, '0');
            PutNumber(out, conv, prefix, digits);
            return;
        }
        case 'c': {
            const auto code = static_cast<unsigned char>(va_arg(args, int));
            // A character is data and is rendered for the charset first, so what gets padded may
            // be longer than one byte.
            PutText(out, conv, RenderDataByte(code, charset));
            return;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            std::size_t size = std::strlen(text);
            // Precision is an upper limit for text: "%.3s" of "abcdef" gives abc.
            if (conv.precision >= 0 && static_cast<std::size_t>(conv.precision) < size) {
                size = static_cast<std::size_t>(conv.precision);
            }
            PutText(out, conv, std::string(text, size));
            return;
        }
        default:
            return;
    }
}

bool KnownLetter(char letter) {
    // strchr also finds the closing NUL of its string, so without the first test a format that
    // ends inside a conversion would count as known and the caller would step past its end.
    return letter != 0 && std::strchr("diuxXocs", letter) != nullptr;
}

}  // namespace

std::string FormatOutput(const char* format, std::va_list args, Charset charset) {
    // A copy of our own, so that the helpers can take it by reference.
    std::va_list rest;
    // Where va_list is an array type, a parameter of that type is really a pointer and would not
    // bind to the helpers' reference; a local copy does.
    va_copy(rest, args);
    std::string out;
    const char* cursor = format;
    while (*cursor != '\0') {
        if (*cursor != '%') {
            out.push_back(*cursor++);
            continue;
        }
        const char* start = cursor++;
        if (*cursor == '%') {
            out.push_back('%');
            ++cursor;
            continue;
        }
        const Conversion conv = ReadConversion(cursor, rest);
        // The cursor is still on the unknown letter, which the next round copies as plain text:
        // "%5q" adds "%5" here and then "q".
        if (!KnownLetter(conv.letter)) {
            // Not a conversion this formatter knows: show it as written.
            out.append(start, cursor);
            continue;
        }
        PutConversion(out, conv, rest, charset);
        ++cursor;
    }
    // Ends only the copy made here; the caller still has to end its own list.
    va_end(rest);
    return out;
}

}  // namespace dos::console
