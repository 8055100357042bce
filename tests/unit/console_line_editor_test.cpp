// The line editor of numeric entry on a terminal: what a line becomes and what
// the screen shows while it is typed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console/console_cursor.h"
#include "platform/console/line_editor.h"
#include "platform/console/render.h"

namespace console_line_editor_test {
namespace {

using dos::console::EditLine;

// Hands out a fixed list of key codes, then answers nullopt to every further call, which is how a
// keyboard that has ended looks to EditLine. Extended keys need two entries, 0 and the scan code,
// as in {0, 0x48}.
class ScriptedKeys : public dos::console::KeySource {
public:
    explicit ScriptedKeys(std::vector<int> keys) : keys_(std::move(keys)) {}
    std::optional<int> NextKey() override {
        if (next_ == keys_.size()) return std::nullopt;
        return keys_[next_++];
    }
    // Counts the keys not yet taken, so that a test can prove the editor read no further than the
    // line end.
    std::size_t Left() const { return keys_.size() - next_; }

private:
    std::vector<int> keys_;
    std::size_t next_ = 0;
};

// Collects all output in `shown` and moves a real CursorTracker along with it. The editor
// therefore gets column answers that follow from what it wrote itself, which the tests of the last
// column depend on.
class RecordingScreen : public dos::console::EchoScreen {
public:
    explicit RecordingScreen(int columns) { cursor_.SetScreenSize(columns, 25); }
    void WriteText(std::string_view text) override {
        shown.append(text);
        cursor_.Advance(text);
    }
    // Goes through WriteText after rendering, so recording and cursor stay in step: 0xE9 is
    // recorded as the two bytes of one glyph but moves the cursor by one column.
    void WriteData(unsigned char code) override {
        WriteText(dos::console::RenderDataByte(code, dos::console::Charset::kUtf8));
    }
    int Column() const override { return cursor_.Column(); }
    int Columns() const override { return cursor_.Columns(); }
    std::string shown;

private:
    dos::console::CursorTracker cursor_;
};

struct EditCase {
    const char* name;
    std::vector<int> keys;
    std::optional<std::string> line;
    std::string shown;
};

// Each case checks the returned line and the echo separately, since they differ. A backspace shows
// as "\b \b" (back, blank over the digit, back again), so 1 2 BS 3 returns "13\n" but shows "12\b
// \b3\n". Escape shows a backslash and a line end, then the line starts afresh. A line that ends
// with Enter carries '\n'; one cut off by the end of the keyboard doesn't.
TEST(EditLine, TypingCorrectingAndEndingALine) {
    const EditCase cases[] = {
        {"enter ends the line", {'1', '2', 13}, "12\n", "12\n"},
        {"line feed ends it too", {'7', 10}, "7\n", "7\n"},
        {"empty line", {13}, "\n", "\n"},
        {"backspace erases the last", {'1', '2', 8, '3', 13}, "13\n", "12\b \b3\n"},
        {"backspace on nothing", {8, '5', 13}, "5\n", "5\n"},
        {"escape drops the line", {'1', '2', 27, '4', 13}, "4\n", "12\\\n4\n"},
        {"ctrl-d on an empty line ends the input", {4, '1', 13}, std::nullopt, ""},
        {"ctrl-z on an empty line ends the input", {26}, std::nullopt, ""},
        {"ctrl-d after dropping the line", {'1', 27, 4}, std::nullopt, "1\\\n"},
        {"ctrl-z in a line is ignored", {'1', 26, '2', 13}, "12\n", "12\n"},
        {"cursor key is ignored, scan code too", {0, 0x48, '7', 13}, "7\n", "7\n"},
        {"other controls are ignored", {1, 3, 0x1F, '3', 13}, "3\n", "3\n"},
        {"tab is a blank", {'1', 9, '2', 13}, "1 2\n", "1 2\n"},
        {"a high byte shows as its glyph", {0xE9, 13}, "\xE9\n", "\u0398\n"},
        {"keyboard ends mid-line", {'4', '2'}, "42", "42"},
        {"keyboard ends before anything", {}, std::nullopt, ""},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKeys keys(c.keys);
        RecordingScreen screen(80);
        EXPECT_EQ(EditLine(keys, screen), c.line);
        EXPECT_EQ(screen.shown, c.shown);
    }
}

// With five columns, "1234" brings the cursor to column 5. The keys 5 and 6 are refused with one
// bell each, the backspace then erases the 4, and 9 takes its place.
TEST(EditLine, StopsAtTheLastColumnSoTheLineNeverWraps) {
    ScriptedKeys keys({'1', '2', '3', '4', '5', '6', 8, '9', 13});
    RecordingScreen screen(5);
    EXPECT_EQ(EditLine(keys, screen), "1239\n");
    EXPECT_EQ(screen.shown, "1234\a\a\b \b9\n");
}

// A prompt as wide as the screen, or one column narrower, leaves no room on
// its row: the line is typed on the next row instead of every key being refused.
TEST(EditLine, APromptAsWideAsTheScreenLeavesTheNextRow) {
    for (const int columns : {11, 12}) {  // the prompt fills the row; one column is left
        SCOPED_TRACE(columns);
        const char* prompt = "Enter DX : ";
        ScriptedKeys keys({'1', '2', 13});
        RecordingScreen screen(columns);
        screen.WriteText(prompt);
        // Clears the recording only. The cursor stays behind the 11 characters of the prompt, in
        // the last column for both widths: with a wrap pending at 11 columns, and simply standing
        // there at 12.
        screen.shown.clear();
        EXPECT_EQ(EditLine(keys, screen), "12\n");
        EXPECT_EQ(screen.shown, "\n12\n");
    }
}

TEST(EditLine, TakesNoKeyBeyondTheLineEnd) {
    ScriptedKeys keys({'5', 13, 'N', 'H'});
    RecordingScreen screen(80);
    EXPECT_EQ(EditLine(keys, screen), "5\n");
    // The N and H typed ahead remain for whoever reads keys next.
    EXPECT_EQ(keys.Left(), 2u);
}

}  // namespace
}  // namespace console_line_editor_test
