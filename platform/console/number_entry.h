// Reading one number from the text of an input line, as the numeric entry of
// the console does it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dos::console {

enum class NumberBase {
    kDecimal,      // an optional sign and decimal digits
    kHexadecimal,  // an optional sign, an optional 0x or 0X, hex digits in either case
};

struct NumberScan {
    bool found = false;       // a number stood at the start of the text
    std::uint16_t value = 0;  // its low 16 bits, when found
    std::size_t length = 0;   // characters it took, when found; else 0
};

// Reads the number at the very start of `text` (white space is the caller's
// to skip). The number ends at the first character that cannot continue it.
// Its value is kept modulo 2^16, which is the low 16 bits of the exact value
// however long the number is: -1 gives 0xFFFF, 70000 gives 0x1170.
//
// A sign not followed by a digit is no number. In hexadecimal, "0x" not
// followed by a hex digit reads as the number 0 and takes the two characters,
// as the C library's scanf on this system does: "0xg" gives 0 and leaves "g".
NumberScan ScanNumber(std::string_view text, NumberBase base);

}  // namespace dos::console
