#include "platform/console/number_entry.h"

namespace dos::console {
namespace {

int DigitValue(char c, NumberBase base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == NumberBase::kHexadecimal) {
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

NumberScan ScanNumber(std::string_view text, NumberBase base) {
    const unsigned radix = base == NumberBase::kHexadecimal ? 16 : 10;
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t digits_start = at;
    // The prefix counts only when it follows a leading 0; "0x" alone is 0.
    bool prefix_taken = false;
    if (base == NumberBase::kHexadecimal && at + 1 < text.size() && text[at] == '0' &&
        (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        at += 2;
        prefix_taken = true;
    }

    std::uint32_t value = 0;  // modulo 2^16: the low 16 bits never depend on higher ones
    std::size_t digits = 0;
    for (; at < text.size(); ++at) {
        const int digit = DigitValue(text[at], base);
        if (digit < 0) break;
        value = (value * radix + static_cast<unsigned>(digit)) & 0xFFFFu;
        ++digits;
    }

    if (digits == 0 && !prefix_taken) return NumberScan{};
    if (digits == 0) at = digits_start + 2;  // "0x" with nothing behind it: the number 0

    const auto low = static_cast<std::uint16_t>(negative ? (0x10000u - value) & 0xFFFFu : value);
    return NumberScan{.found = true, .value = low, .length = at};
}

}  // namespace dos::console
