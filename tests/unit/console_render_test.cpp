// What the console writes: data bytes rendered safely, the formatter behind
// printf, and the cursor followed over the output.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "glyphs/cp437.h"
#include "platform/console/console_cursor.h"
#include "platform/console/console_format.h"
#include "platform/console/render.h"

namespace console_render_test {
namespace {

using dos::console::Charset;
using dos::console::CursorTracker;
using dos::console::RenderDataByte;

// Decodes well-formed UTF-8; an ill-formed byte gives U+FFFD.
std::vector<char32_t> CodePoints(const std::string& text) {
    std::vector<char32_t> points;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte tells how many bytes follow it. 0x80 to 0xBF can only continue a
        // character, so as a lead they give -1.
        const int extra = lead < 0x80    ? 0
                          : lead >= 0xF0 ? 3
                          : lead >= 0xE0 ? 2
                          : lead >= 0xC0 ? 1
                                         : -1;
        // The sign is tested first because -1 cast to size_t would be huge. The second test asks
        // that the last byte, at index at + extra, still lies inside the text, so the loop below
        // cannot read past the end.
        if (extra < 0 || at + static_cast<std::size_t>(extra) >= text.size()) {
            points.push_back(0xFFFD);
            // Only one byte is skipped, so decoding picks up again at the very next one.
            ++at;
            continue;
        }
        // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three
        // bytes to follow. For E2 8C 82 the lead gives 2, then (2 << 6) | 0x0C = 0x8C, then (0x8C
        // << 6) | 0x02 = 0x2302.
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        points.push_back(point);
        at += static_cast<std::size_t>(extra) + 1;
    }
    return points;
}

TEST(RenderDataByte, EachClassOfByteShowsAsItShould) {
    struct Case {
        unsigned char code;
        Charset charset;
        std::string shown;
    };
    // In UTF-8 a control code that does not act shows as its code page 437 picture, so 0x1B comes
    // out as an arrow and starts no escape sequence. In ASCII whatever has no printable form
    // becomes a question mark, while 0x00 is a blank in both.
    const Case cases[] = {
        {'A', Charset::kUtf8, "A"},       {' ', Charset::kUtf8, " "},
        {'~', Charset::kUtf8, "~"},       {'\r', Charset::kUtf8, "\r"},
        {'\n', Charset::kUtf8, "\n"},     {'\b', Charset::kUtf8, "\b"},
        {'\t', Charset::kUtf8, "\t"},     {'\a', Charset::kUtf8, "\a"},
        {0x00, Charset::kUtf8, " "},      {0x01, Charset::kUtf8, "\u263A"},
        {0x0C, Charset::kUtf8, "\u2640"}, {0x1B, Charset::kUtf8, "\u2190"},
        {0x1F, Charset::kUtf8, "\u25BC"}, {0x7F, Charset::kUtf8, "\u2302"},
        {0x80, Charset::kUtf8, "\u00C7"}, {0x9B, Charset::kUtf8, "\u00A2"},
        {0xB3, Charset::kUtf8, "\u2502"}, {0xDB, Charset::kUtf8, "\u2588"},
        {0xE0, Charset::kUtf8, "\u03B1"}, {0xFE, Charset::kUtf8, "\u25A0"},
        {0xFF, Charset::kUtf8, "\u00A0"}, {'A', Charset::kAscii, "A"},
        {'\n', Charset::kAscii, "\n"},    {0x00, Charset::kAscii, " "},
        {0x1B, Charset::kAscii, "?"},     {0x7F, Charset::kAscii, "?"},
        {0x9B, Charset::kAscii, "?"},     {0xFF, Charset::kAscii, "?"},
    };
    for (const Case& c : cases) {
        // Converted to int, since an unsigned char would be streamed as a character and not as a
        // hex number.
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int{c.code});
        EXPECT_EQ(RenderDataByte(c.code, c.charset), c.shown);
    }
}

// Goes through all 256 codes, where the table above only samples them, and judges the decoded
// character and not the raw bytes: the UTF-8 form of a harmless glyph also holds bytes from 0x80
// to 0x9F.
TEST(RenderDataByte, NoByteButTheFiveThatActCanReachTheTerminalAsAControl) {
    const std::set<char32_t> acting = {'\r', '\n', '\b', '\t', '\a'};
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code);
        const std::string shown = RenderDataByte(static_cast<unsigned char>(code), Charset::kUtf8);
        const std::vector<char32_t> points = CodePoints(shown);
        // Has to stop the test here, as points[0] does not exist when nothing was rendered.
        ASSERT_EQ(points.size(), 1u);
        const char32_t point = points[0];
        EXPECT_NE(point, 0xFFFDu);
        const bool c0 = point < 0x20 || point == 0x7F;
        // U+0080 to U+009F are controls as well; some terminals take U+009B for ESC and a bracket.
        const bool c1 = point >= 0x80 && point < 0xA0;
        EXPECT_FALSE(c1);
        if (c0) {
            EXPECT_EQ(acting.count(point), 1u);
            // An acting control may only come from its own code: another byte that turned into a
            // line feed would pass the line above and fail here.
            EXPECT_EQ(point, static_cast<char32_t>(code));
        }
    }
}

TEST(Cp437Glyph, EveryCodeHasAGlyphOfItsOwn) {
    std::set<char32_t> glyphs;
    for (int code = 1; code < 256; ++code) {
        glyphs.insert(glyphs::Cp437Glyph(static_cast<unsigned char>(code)));
    }
    // The set drops duplicates, so 255 entries mean that no two codes share a glyph.
    EXPECT_EQ(glyphs.size(), 255u);  // 0x00 shows as a blank, as 0x20 does
    EXPECT_EQ(glyphs::Cp437Glyph(0x00), U' ');
}

// One case for each length from one to four bytes. 0xD800 is a surrogate and 0x110000 lies past
// the last code point, so both give EF BF BD, the encoding of U+FFFD.
TEST(EncodeUtf8, EncodesEachLengthAndReplacesWhatIsNoCharacter) {
    using glyphs::EncodeUtf8;
    EXPECT_EQ(EncodeUtf8(U'A'), "A");
    EXPECT_EQ(EncodeUtf8(0xA0), "\xC2\xA0");
    EXPECT_EQ(EncodeUtf8(0x2302), "\xE2\x8C\x82");
    EXPECT_EQ(EncodeUtf8(0x1F600), "\xF0\x9F\x98\x80");
    EXPECT_EQ(EncodeUtf8(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(EncodeUtf8(0x110000), "\xEF\xBF\xBD");
}

std::string Format(Charset charset, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = dos::console::FormatOutput(format, args, charset);
    va_end(args);
    return text;
}

// Opens its own va_list because a variadic function cannot hand its "..." on to the overload
// above.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = dos::console::FormatOutput(format, args, Charset::kUtf8);
    va_end(args);
    return text;
}

TEST(FormatOutput, ConversionsFlagsAndWidths) {
    // Passed through "..." this is promoted to a 32-bit int with all bits set. FFFF and 65535
    // below therefore show that the formatter cuts an int to 16 bits itself.
    const std::int16_t minus_one = -1;
    const std::uint8_t byte_register = 0x0A;
    // Without a length modifier a number is cut to 16 bits: 70000 - 65536 = 4464. With l, ll or z
    // it keeps its full width, and hh leaves 8 bits. %c renders its byte as data, whereas %s and
    // the format text pass through untouched. An unknown or unfinished conversion is copied out as
    // written. The smallest long long is written as a subtraction because its digits alone do not
    // fit the type.
    const std::pair<std::string, std::string> cases[] = {
        {Format("%2X", 0x05), " 5"},
        {Format("%02X", 0x05), "05"},
        {Format("%02X", byte_register), "0A"},
        {Format("%04X", 0x1F), "001F"},
        {Format("%04X", 0x12345), "2345"},  // an int is a 16-bit value
        {Format("%02x", 0xAB), "ab"},
        {Format("%X", minus_one), "FFFF"},
        {Format("%d", 1), "1"},
        {Format("%d", minus_one), "-1"},
        {Format("%i", -32768), "-32768"},
        {Format("%d", 70000), "4464"},
        {Format("%u", minus_one), "65535"},
        {Format("%ld", 70000L), "70000"},
        {Format("%lX", 0x12345678L), "12345678"},
        {Format("%lld", -9223372036854775807LL - 1), "-9223372036854775808"},
        {Format("%zu", std::size_t{100000}), "100000"},
        {Format("%hhu", 0x1FF), "255"},
        {Format("%-4d|", 7), "7   |"},
        {Format("% d", 5), " 5"},
        {Format("%+d", 5), "+5"},
        {Format("%05d", -42), "-0042"},
        {Format("%-05d|", 42), "42   |"},
        {Format("%.3d", 5), "005"},
        {Format("%5.3d", -5), " -005"},
        {Format("%.0d", 0), ""},
        {Format("%#x", 255), "0xff"},
        {Format("%#X", 0), "0"},
        {Format("%o", 8), "10"},
        {Format("%*d", 4, 7), "   7"},
        {Format("%-*d|", 3, 7), "7  |"},
        {Format("%s", "abc"), "abc"},
        {Format("%5s", "abc"), "  abc"},
        {Format("%-5s|", "abc"), "abc  |"},
        {Format("%.2s", "abc"), "ab"},
        {Format("%s", "\x1b[2J"), "\x1b[2J"},  // the programs' own text stands as written
        {Format("%%"), "%"},
        {Format("100%% %d%%", 5), "100% 5%"},
        {Format("%c", 'A'), "A"},
        {Format("%3c|", 'A'), "  A|"},
        {Format("%c", 0x141), "A"},  // the low byte
        {Format("%c", '\n'), "\n"},
        {Format("%c", 0x1B), "\u2190"},
        {Format("%c", 0x80), "\u00C7"},
        {Format(Charset::kAscii, "%c%c", 0x80, 'z'), "?z"},
        {Format("\nCall   - AH : %02X     AL : %02X ", 0x0E, 0x00),
         "\nCall   - AH : 0E     AL : 00 "},
        {Format("%q"), "%q"},
        {Format("%5q"), "%5q"},
        {Format("end%"), "end%"},
    };
    for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);
}

struct CursorCase {
    const char* name;
    int columns;
    std::string text;
    // Column and row expected after the text, both counted from 1.
    int column;
    int row;
};

TEST(CursorTracker, FollowsTheCursorAsTheTerminalMovesIt) {
    const std::string full_row(80, 'x');
    // Filling the last column leaves the cursor on it; only the next character moves to the new
    // row, so 80 characters and "y" end at column 2 of row 2. Tab stops are at columns 1, 9, 17
    // and so on. A line feed also returns to column 1.
    const CursorCase cases[] = {
        {"characters", 80, "abc", 4, 1},
        {"prompt", 80, "\nEnter DX : ", 12, 2},
        {"carriage return", 80, "ab\rc", 2, 1},
        {"backspace stops at column 1", 80, "a\b\b\b", 1, 1},
        {"tab from column 1", 80, "\t", 9, 1},
        {"tab from a stop", 80, "abcdefgh\t", 17, 1},
        {"tab within a stop", 80, "a\tb", 10, 1},
        {"tab stops at the last column", 80, std::string(79, 'x') + "\t", 80, 1},
        {"bell", 80, "a\a", 2, 1},
        {"utf-8 glyph is one column", 80, "\u2302\u00C7", 3, 1},
        {"escape takes no column", 80, "\x1b", 1, 1},
        {"last column leaves a wrap pending", 80, full_row, 80, 1},
        {"next character wraps", 80, full_row + "y", 2, 2},
        {"line end after a full row", 80, full_row + "\n", 1, 2},
        {"carriage return after a full row", 80, full_row + "\r", 1, 1},
        {"backspace after a full row", 80, full_row + "\b", 79, 1},
        {"narrow screen", 10, "0123456789ab", 3, 2},
        {"scrolls on the last row", 80, std::string(30, '\n') + "a", 2, 25},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.name);
        CursorTracker cursor;
        // The scrolling case counts on the default of 25 rows: 30 line feeds from row 1 stop
        // there.
        cursor.SetScreenSize(c.columns, CursorTracker::kDefaultRows);
        cursor.Advance(c.text);
        EXPECT_EQ(cursor.Column(), c.column);
        EXPECT_EQ(cursor.Row(), c.row);
    }
}

TEST(CursorTracker, APlacedCursorIsKnownAndStaysOnTheScreen) {
    CursorTracker cursor;
    EXPECT_FALSE(cursor.Known());
    // The column comes first, then the row.
    cursor.MoveTo(40, 12);
    EXPECT_TRUE(cursor.Known());
    cursor.Advance("ab");
    EXPECT_EQ(cursor.Column(), 42);
    EXPECT_EQ(cursor.Row(), 12);
    // Shrinking pulls the cursor from (42, 12) back to the nearest cell, (30, 10).
    cursor.SetScreenSize(30, 10);  // the terminal shrank
    EXPECT_EQ(cursor.Column(), 30);
    EXPECT_EQ(cursor.Row(), 10);
    // Out of range on both sides: 99 is held to the last column, 0 to the first row.
    cursor.MoveTo(99, 0);
    EXPECT_EQ(cursor.Column(), 30);
    EXPECT_EQ(cursor.Row(), 1);
}

// Lines are counted from the screen as it stood when cleared: a line keeps
// its number while the screen scrolls, and names the row that shows it now.
TEST(CursorTracker, ALineKeepsItsNumberWhileTheScreenScrolls) {
    CursorTracker cursor;
    cursor.SetScreenSize(80, 10);
    // Scrolls the screen before any clear, to show that such scrolling does not shift the line
    // numbers.
    cursor.Advance(std::string(20, '\n'));
    EXPECT_EQ(cursor.RowOfLine(5), 5) << "not known yet: lines are rows";
    cursor.Cleared();
    cursor.Advance("\n\n\n\nrow 5");
    EXPECT_EQ(cursor.Line(), 5);
    cursor.Advance(std::string(8, '\n'));  // three lines scroll off
    EXPECT_EQ(cursor.Row(), 10);
    EXPECT_EQ(cursor.Line(), 13);
    EXPECT_EQ(cursor.RowOfLine(5), 2);
    EXPECT_EQ(cursor.RowOfLine(4), 1);
    EXPECT_EQ(cursor.RowOfLine(3), std::nullopt);   // scrolled off
    EXPECT_EQ(cursor.RowOfLine(14), std::nullopt);  // below the screen
    cursor.MoveTo(31, 2);                           // a move keeps the count
    EXPECT_EQ(cursor.Line(), 5);
    // Clearing puts the cursor on row 1 and forgets the three scrolled lines, so lines and rows
    // agree again.
    cursor.Cleared();
    EXPECT_EQ(cursor.Line(), 1);
    EXPECT_EQ(cursor.RowOfLine(5), 5);
    // The count starts again before a line would leave 16 bits.
    cursor.Advance(std::string(40000, '\n'));
    EXPECT_LE(cursor.Line(), 32767);
    // Whatever number the restarted count gives, the cursor's own line must still lead to the
    // bottom row, where it stands.
    EXPECT_EQ(cursor.RowOfLine(cursor.Line()), 10);
}

}  // namespace
}  // namespace console_render_test
