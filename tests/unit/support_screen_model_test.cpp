// The dialogue driver's screen model: where the cursor ends up, what the rows
// show, and its answers to cursor-position queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/screen_model.h"
#include "tests/support/text.h"

namespace support_screen_model_test {
namespace {

// Feeds chunks of terminal output to a fresh rig::ScreenModel for each case and compares the rows,
// the cursor and the answers to queries with the expected ones. The rows of the case table run
// through the one parameterized test body. Where a case splits a character or a sequence over
// several chunks, the model has to carry its parsing state from one Feed to the next.
struct ScreenCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> chunks;  // fed one after the other
    // Rows joined by \n, without blank rows at the end: the case "lines" ends with a line feed
    // that does not show here, though the cursor is on row 3.
    std::string screen;
    // Row and column count from 1, as in a cursor report.
    int row;
    int column;
    std::string answers;
};

class ScreenModelTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenModelTest, ShowsWhatATerminalWould) {
    const ScreenCase& c = GetParam();
    rig::ScreenModel screen;
    std::string answers;
    // Answers are joined over all chunks, so a case checks what is answered and in which order,
    // but not which chunk brought it.
    for (const std::string& chunk : c.chunks) answers += screen.Feed(chunk);
    EXPECT_EQ(screen.ScreenText(), c.screen);
    EXPECT_EQ(screen.CursorRow(), c.row);
    EXPECT_EQ(screen.CursorColumn(), c.column);
    EXPECT_EQ(rig::Printable(answers), rig::Printable(c.answers));
}

std::string Repeat(char c, int count) {
    return std::string(static_cast<std::size_t>(count), c);
}

// The line end goes between the numbers and not after the last one, which would scroll once more.
// Numbered(27) has 26 line ends: on 25 rows the screen scrolls twice, rows 3 to 27 stay, and the
// cursor stands behind "27" at column 3.
std::string Numbered(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        if (i > 1) text += "\r\n";
        text += std::to_string(i);
    }
    return text;
}

// Joined by a bare \n, the way ScreenText gives its rows, where Numbered uses the \r\n a program
// sends.
std::string NumberedScreen(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        if (i > from) text += '\n';
        text += std::to_string(i);
    }
    return text;
}

// The wrap cases pin down the delayed wrap: after 80 characters the cursor still reports column
// 80, and the next character moves to row 2. That is why \r\n after a full row moves down one row
// and not two.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenModelTest,
    testing::Values(
        ScreenCase{"lines", {"\r\nEnter DX : 10\r\n"}, "\nEnter DX : 10", 3, 1, ""},
        ScreenCase{"bare_line_feed_keeps_column", {"ab\ncd"}, "ab\n  cd", 2, 5, ""},
        ScreenCase{"backspace_stops_at_first_column", {"\b\bx"}, "x", 1, 2, ""},
        ScreenCase{"backspace_overwrites", {"abc\b \bX"}, "abX", 1, 4, ""},
        ScreenCase{"tab_to_multiple_of_eight", {"a\tb"}, "a       b", 1, 10, ""},
        ScreenCase{"utf8_takes_one_column",
                   {"\xE2\x98\xBA", "x\x1b[6n"},
                   "\xE2\x98\xBAx",
                   1,
                   3,
                   "\x1b[1;3R"},
        ScreenCase{
            "utf8_split_between_writes", {"\xE2", "\x98", "\xBA!"}, "\xE2\x98\xBA!", 1, 3, ""},
        ScreenCase{"wraps_at_the_next_character",
                   {Repeat('a', 80), "\x1b[6n", "b\x1b[6n"},
                   Repeat('a', 80) + "\nb",
                   2,
                   2,
                   "\x1b[1;80R\x1b[2;2R"},
        ScreenCase{"newline_after_full_row_moves_once",
                   {Repeat('a', 80) + "\r\nb"},
                   Repeat('a', 80) + "\nb",
                   2,
                   2,
                   ""},
        ScreenCase{"clear_and_home", {"junk\r\nmore\x1b[H\x1b[2Jok"}, "ok", 1, 3, ""},
        ScreenCase{"cursor_position", {"\x1b[5;10Hx\x1b[H"}, "\n\n\n\n         x", 1, 1, ""},
        ScreenCase{"cursor_position_clamped",
                   {"\x1b[99;99Hx"},
                   Repeat('\n', 24) + Repeat(' ', 79) + "x",
                   25,
                   80,
                   ""},
        ScreenCase{"erase_to_end_of_line", {"abcdef\x1b[1;3H\x1b[K"}, "ab", 1, 3, ""},
        ScreenCase{"scrolls_at_the_bottom", {Numbered(27)}, NumberedScreen(3, 27), 25, 3, ""},
        ScreenCase{"query_split_between_writes", {"ab\x1b[", "6", "n"}, "ab", 1, 3, "\x1b[1;3R"},
        ScreenCase{"other_sequences_ignored",
                   {"a\x1b[?25l\x1b[1mb\x1b"
                    "7c"},
                   "abc",
                   1,
                   4,
                   ""}),
    [](const testing::TestParamInfo<ScreenCase>& info) { return info.param.name; });

}  // namespace
}  // namespace support_screen_model_test
