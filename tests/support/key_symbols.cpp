/*
 * Turns a test's key notation into terminal input bytes. KeyBytes walks the text once, copying
 * plain characters and handing the name inside angle brackets to SymbolBytes, which tries the
 * fixed table, then the control and hexadecimal forms. One unknown or unclosed symbol discards the
 * whole result, so a caller gets complete input or none.
 */
#include "tests/support/key_symbols.h"

#include <utility>

namespace rig {
namespace {

constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"enter", "\r"},     {"esc", "\x1b"},     {"bs", "\x7f"},      {"tab", "\t"},
    {"up", "\x1b[A"},    {"down", "\x1b[B"},  {"right", "\x1b[C"}, {"left", "\x1b[D"},
    {"home", "\x1b[H"},  {"end", "\x1b[F"},   {"pgup", "\x1b[5~"}, {"pgdn", "\x1b[6~"},
    {"ins", "\x1b[2~"},  {"del", "\x1b[3~"},  {"f1", "\x1bOP"},    {"f2", "\x1bOQ"},
    {"f3", "\x1bOR"},    {"f4", "\x1bOS"},    {"f5", "\x1b[15~"},  {"f6", "\x1b[17~"},
    {"f7", "\x1b[18~"},  {"f8", "\x1b[19~"},  {"f9", "\x1b[20~"},  {"f10", "\x1b[21~"},
    {"f11", "\x1b[23~"}, {"f12", "\x1b[24~"}, {"lt", "<"},
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> SymbolBytes(std::string_view name) {
    for (const auto& [symbol, bytes] : kNamedKeys) {
        if (symbol == name) return std::string(bytes);
    }
    // A control letter is its place in the alphabet: c-m gives 'm' - 'a' + 1 = 13, a carriage
    // return. Capitals do not match.
    if (name.size() == 3 && name.substr(0, 2) == "c-" && name[2] >= 'a' && name[2] <= 'z') {
        return std::string(1, static_cast<char>(name[2] - 'a' + 1));
    }
    // For x1b, high is 1 and low is 11, so the byte is 1 * 16 + 11 = 27. x00 gives a string of one
    // NUL, not an empty one.
    if (name.size() == 3 && name[0] == 'x') {
        int high = HexDigit(name[1]);
        int low = HexDigit(name[2]);
        if (high >= 0 && low >= 0) return std::string(1, static_cast<char>(high * 16 + low));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> KeyBytes(std::string_view symbols) {
    std::string out;
    std::size_t pos = 0;
    while (pos < symbols.size()) {
        if (symbols[pos] != '<') {
            out += symbols[pos++];
            continue;
        }
        std::size_t close = symbols.find('>', pos);
        if (close == std::string_view::npos) return std::nullopt;
        std::optional<std::string> bytes = SymbolBytes(symbols.substr(pos + 1, close - pos - 1));
        if (!bytes) return std::nullopt;
        out += *bytes;
        pos = close + 1;
    }
    return out;
}

}  // namespace rig
