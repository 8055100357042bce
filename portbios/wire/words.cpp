/*
 * Turns text into numbers, ports and port lists without copying it. ParsePortList splits its value
 * with ListItems and hands each item, or each half of a range, to ParsePort, which is ParseNumber
 * with the port bounds. One bad item fails the whole list, so no caller sees part of one.
 */
#include "portbios/wire/words.h"

#include <charconv>
#include <limits>

namespace portbios {
namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::uint32_t kMaxPort = std::numeric_limits<std::uint16_t>::max();

bool IsSeparator(char c) {
    return c == ',' || kBlanks.find(c) != std::string_view::npos;
}

}  // namespace

// The items are views into the caller's text, which must outlive them.
std::vector<std::string_view> ListItems(std::string_view value) {
    std::vector<std::string_view> items;
    std::size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && IsSeparator(value[at])) ++at;
        std::size_t end = at;
        while (end < value.size() && !IsSeparator(value[end])) ++end;
        // Trailing separators bring `at` to the end of the value with nothing after them, so "1, "
        // yields one item.
        if (end > at) items.push_back(value.substr(at, end - at));
        at = end;
    }
    return items;
}

std::optional<std::uint16_t> ParsePort(std::string_view value) {
    const std::optional<std::uint32_t> port = ParseNumber(value, 0, kMaxPort);
    if (!port) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint32_t> ParseNumber(std::string_view value, std::uint32_t min,
                                         std::uint32_t max) {
    value = Trim(value);
    int base = 10;
    // A bare "0x" is too short for this test, stays decimal and fails below at the x.
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        value.remove_prefix(2);
        base = 16;
    }
    // from_chars takes a sign; a number here has none.
    if (value.empty() || value[0] == '-' || value[0] == '+') return std::nullopt;
    std::uint32_t number = 0;
    const char* end = value.data() + value.size();
    const auto [stopped, error] = std::from_chars(value.data(), end, number, base);
    // Digits must reach the end, so "12a" fails; a number too large for 32 bits sets `error`.
    if (error != std::errc() || stopped != end || number < min || number > max) {
        return std::nullopt;
    }
    return number;
}

// Order and duplicates are kept: "3,1-3" gives 3, 1, 2, 3. A list with no items is an error, not
// an empty result.
std::optional<std::vector<std::uint16_t>> ParsePortList(std::string_view value) {
    std::vector<std::uint16_t> ports;
    const std::vector<std::string_view> items = ListItems(value);
    if (items.empty()) return std::nullopt;
    for (std::string_view item : items) {
        const std::size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            const std::optional<std::uint16_t> port = ParsePort(item);
            if (!port) return std::nullopt;
            ports.push_back(*port);
            continue;
        }
        // "5-" leaves an empty half and "1-2-3" leaves "2-3"; ParsePort refuses both.
        const std::optional<std::uint16_t> first = ParsePort(item.substr(0, dash));
        const std::optional<std::uint16_t> last = ParsePort(item.substr(dash + 1));
        if (!first || !last || *last < *first) return std::nullopt;
        // The counter is wider than a port: 16 bits would wrap from 65535 to 0 and never end
        // "0-65535".
        for (std::uint32_t port = *first; port <= *last; ++port) {
            ports.push_back(static_cast<std::uint16_t>(port));
        }
        // No adapter has more ports than there are port numbers.
        if (ports.size() > kMaxPort + 1) return std::nullopt;
    }
    return ports;
}

}  // namespace portbios
