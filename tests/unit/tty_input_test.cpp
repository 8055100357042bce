// The marks a tty's driver puts in what it reads (PARMRK), however the reads
// split them.
#include "portbios/devices/tty/tty_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace portbios {
namespace tty_input_test {
namespace {

// Runs raw tty bytes through the decoder and compares the characters, errors and breaks that come
// out. Each row is fed in two pieces, cut at every position, so the decoder must carry a half-read
// mark from one call to the next.
constexpr TtyInput Char(std::uint8_t byte, bool error = false) {
    return {.kind = TtyInput::Kind::Character, .byte = byte, .error = error};
}
constexpr TtyInput kBreak{.kind = TtyInput::Kind::Break};

TEST(TtyInputDecoder, TellsCharactersErrorsAndBreaksApartAcrossEverySplit) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<TtyInput> expected;
    };
    // FF FF is a true FF, FF 00 and a byte is that byte in error, and FF 00 00 is a break. The
    // last row therefore reads as FF FF, FF 00 FF, FF 00 00.
    const std::vector<Row> rows = {
        {"plain", {'a', 0x00, 0x7F, 0xFE}, {Char('a'), Char(0x00), Char(0x7F), Char(0xFE)}},
        {"a true FF", {0xFF, 0xFF, 'x'}, {Char(0xFF), Char('x')}},
        {"a character in error",
         {'a', 0xFF, 0x00, 'b', 'c'},
         {Char('a'), Char('b', true), Char('c')}},
        {"a break", {0xFF, 0x00, 0x00, 0x00}, {kBreak, Char(0x00)}},
        {"marks in a row",
         {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00},
         {Char(0xFF), Char(0xFF, true), kBreak}},
    };
    for (const Row& row : rows) {
        // Every place a read could end, once.
        for (std::size_t split = 0; split <= row.bytes.size(); ++split) {
            SCOPED_TRACE(::testing::Message() << row.what << ", split at " << split);
            // Fresh for each split, so no unfinished mark carries over.
            TtyInputDecoder decoder;
            std::vector<TtyInput> out;
            decoder.Feed(std::span(row.bytes).first(split), out);
            decoder.Feed(std::span(row.bytes).subspan(split), out);
            EXPECT_EQ(out, row.expected);
        }
    }
}

}  // namespace
}  // namespace tty_input_test
}  // namespace portbios
