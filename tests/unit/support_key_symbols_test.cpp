// Key symbols of dialogue tests and the bytes a terminal sends for them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/key_symbols.h"

namespace support_key_symbols_test {
namespace {

// Checks rig::KeyBytes from both sides: symbols and plain text turn into the exact bytes, and a
// bad symbol gives no value at all.
TEST(KeySymbols, TurnIntoTerminalBytes) {
    struct Case {
        const char* symbols;
        // A std::string with its own length, because the bytes of <x00> include a NUL that would
        // end a C string.
        std::string bytes;
    };
    const Case cases[] = {
        {"10<enter>", "10\r"},
        {"abc", "abc"},
        {"<esc>", "\x1b"},
        {"<bs><tab>", "\x7f\t"},
        {"<up><down><right><left>", "\x1b[A\x1b[B\x1b[C\x1b[D"},
        {"<home><end>", "\x1b[H\x1b[F"},
        {"<pgup><pgdn><ins><del>", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~"},
        {"<f1><f4><f5><f6><f10><f11><f12>", "\x1bOP\x1bOS\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~"},
        {"<c-a><c-c><c-z>", "\x01\x03\x1a"},
        {"<x1b>OA<x00><xff>", std::string("\x1bOA\0\xff", 5)},
        {"<lt>x>", "<x>"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig::KeyBytes(c.symbols), std::optional<std::string>(c.bytes)) << c.symbols;
    }
}

TEST(KeySymbols, RejectUnknownOrUnclosedSymbols) {
    // "10<enter" begins with good text, yet the answer is nullopt and not "10": one bad symbol
    // rejects the whole string.
    for (const char* symbols : {"<nope>", "10<enter", "<c-1>", "<xg0>", "<>"}) {
        EXPECT_EQ(rig::KeyBytes(symbols), std::nullopt) << symbols;
    }
}

}  // namespace
}  // namespace support_key_symbols_test
