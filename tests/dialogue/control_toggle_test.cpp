// The toggle menus on a terminal: the ON/OFF column redrawn in place after
// every key, the cursor back behind the Quit label while a key is awaited,
// the mask each run passes, and svc1f's bit 5 and its Disable path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/dialogue.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/eventually.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace control_toggle_test {
namespace {

using rig::Against;
using rig::Hex;
using rig::ReceivedOnce;

struct ToggleProgram {
    const char* name;
    std::vector<std::string> labels;  // the rows', then the Quit line's
    int first_row;                    // the screen row of row A
    int state_column;                 // where ON/OFF stands, from 1
    const char* above_menu;           // the screen above the heading
};

const ToggleProgram kSvc1f = {
    "svc1f",
    {"A) Event on Break           : ", "B) Event on TxLow           : ",
     "C) Event on TxBuff Empty    : ", "D) Event on RX data present : ",
     "E) Event on CTS change      : ", "F) Event on DSR change      : ",
     "G) Event on RI change       : ", "H) Event on DCD change      : ",
     "Q)uit                       : "},
    5,
    31,
    "\nEnter DX : 10\nA) Enable Events    B) Disable Events :\n",
};

const ToggleProgram kSvcfb = {
    "svcfb",
    {"A) DTR Line    : ", "B) RTS Line    : ", "C) CTS TX Flow : ", "D) DSR TX Flow : ",
     "E) DCD TX Flow : ", "Q)uit          : "},
    5,
    18,
    "\nEnter DX : 10\n\n",
};

int Rows(const ToggleProgram& p) {
    return static_cast<int>(p.labels.size()) - 1;
}
int QuitRow(const ToggleProgram& p) {
    return p.first_row + Rows(p);
}

// The rows shown ON, by their keys: "" when every row shows OFF.
std::string RowsShownOn(const rig::Dialogue& run, const ToggleProgram& p) {
    std::string on;
    for (int k = 0; k < Rows(p); ++k) {
        const std::string row = run.Row(p.first_row + k);
        const std::string state = row.size() > static_cast<std::size_t>(p.state_column - 1)
                                      ? row.substr(static_cast<std::size_t>(p.state_column - 1))
                                      : "";
        if (state == " ON") {
            on += static_cast<char>('A' + k);
        } else if (state != "OFF") {
            on += '?';
        }
    }
    return on;
}

// Waits, bounded, until the rows show `on` and the cursor is back behind the
// Quit label: the redraw after a key is complete.
testing::AssertionResult WaitForRedraw(const rig::Dialogue& run, const ToggleProgram& p,
                                       const std::string& on) {
    std::string shown;
    const bool redrawn = rig::Eventually([&] {
        shown = RowsShownOn(run, p);
        return shown == on && run.CursorRow() == QuitRow(p) && run.CursorColumn() == p.state_column;
    });
    if (redrawn) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "rows on \"" << shown << "\", expected \"" << on << "\"; cursor at row "
           << run.CursorRow() << " column " << run.CursorColumn() << "\n"
           << run.ScreenText();
}

// The whole screen once the menu has ended: the rows with their states, the
// Quit line, and the Call line right below it.
std::string MenuScreen(const ToggleProgram& p, const std::string& on, const std::string& call) {
    std::string screen = std::string(p.above_menu) + "Enter Selection To Toggle\n";
    for (int k = 0; k < Rows(p); ++k) {
        const bool row_on = on.find(static_cast<char>('A' + k)) != std::string::npos;
        screen += p.labels[static_cast<std::size_t>(k)] + (row_on ? " ON" : "OFF") + "\n";
    }
    std::string quit = p.labels.back();
    quit.pop_back();  // a trailing blank does not show
    return screen + quit + "\n" + call;
}

// A key typed in the menu, and the rows shown ON after its redraw.
struct Press {
    const char* key;
    const char* on;
};

struct ToggleCase {
    const char* name;
    std::vector<Press> presses;
    const char* quit;  // the key that ends the menu after them
    const char* on_at_end;
    std::uint8_t al;
    std::uint8_t bl;
};

// The last `rows` rows of a screen's text: what a window of that height
// shows once the text has scrolled.
std::string LastRows(const std::string& text, int rows) {
    std::size_t start = text.size();
    for (int kept = 0; kept < rows && start != std::string::npos; ++kept) {
        start = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
    }
    return start == std::string::npos ? text : text.substr(start + 1);
}

// Runs the menu on a terminal of `window_rows` rows. In a window shorter
// than the menu, the menu scrolls while it is drawn, the Quit line ending
// on the last row; the states must still stand beside their rows.
void RunMenu(const ToggleProgram& menu, const ToggleCase& c, const char* first_answer,
             int window_rows = rig::ScreenModel::kDefaultRows) {
    SCOPED_TRACE(std::string(menu.name) + ": " + c.name + " in " + std::to_string(window_rows) +
                 " rows");
    ToggleProgram p = menu;
    p.first_row = std::min(menu.first_row, window_rows - Rows(menu));
    rig::TestPortBios bios;
    rig::RunOptions options = Against(bios);
    options.screen_rows = window_rows;
    rig::Dialogue run(p.name, options);
    ASSERT_TRUE(run.Answer("Enter DX : ", "10<enter>"));
    if (first_answer != nullptr) {
        ASSERT_TRUE(run.Answer("Disable Events : ", first_answer));
    }
    ASSERT_TRUE(run.WaitFor(p.labels.back()));
    ASSERT_TRUE(WaitForRedraw(run, p, ""));
    for (const Press& press : c.presses) {
        SCOPED_TRACE(press.key);
        ASSERT_TRUE(run.Type(press.key));
        ASSERT_TRUE(WaitForRedraw(run, p, press.on));
    }
    ASSERT_TRUE(run.Type(c.quit));
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.ExitCode(), 0);

    const std::string call = first_answer != nullptr ? "Call   - AH : 1F   AL : " + Hex(c.al, 2) +
                                                           "   BL : " + Hex(c.bl, 2)
                                                     : "Call   - AH : FB     AL : " + Hex(c.al, 2);
    // Nothing after the Call line, on the row below the Quit line; the exit
    // ends its line, which scrolls the screen once more when the Call line
    // stood on the last row.
    std::string ended = LastRows(MenuScreen(p, c.on_at_end, call) + "\n", window_rows);
    ended.pop_back();
    EXPECT_EQ(run.ScreenText(), ended);
    EXPECT_EQ(run.CursorRow(), std::min(QuitRow(p) + 2, window_rows));

    EXPECT_TRUE(ReceivedOnce(
        bios, {.ax = ((first_answer != nullptr ? 0x1F : 0xFB) << 8) | c.al, .bx = c.bl, .dx = 10}));
}

TEST(Svc1fDialogue, EnableBuildsTheMaskRowByRowWithBit5ForAnyModemChange) {
    const ToggleCase cases[] = {
        {"Q at once", {}, "Q", "", 0x00, 0x00},
        {"only A", {{"A", "A"}}, "Q", "A", 0x01, 0x00},
        {"only E", {{"E", "E"}}, "Q", "E", 0x20, 0x10},
        {"E on and off again", {{"E", "E"}, {"e", ""}}, "Q", "", 0x00, 0x00},
        {"every row, lower-case",
         {{"a", "A"},
          {"b", "AB"},
          {"c", "ABC"},
          {"d", "ABCD"},
          {"e", "ABCDE"},
          {"f", "ABCDEF"},
          {"g", "ABCDEFG"},
          {"h", "ABCDEFGH"}},
         "q",
         "ABCDEFGH",
         0x2F,
         0xF0},
        {"modem changes only",
         {{"F", "F"}, {"G", "FG"}, {"H", "FGH"}, {"D", "DFGH"}},
         "Q",
         "DFGH",
         0x28,
         0xE0},
        {"unlisted keys change nothing",
         {{"B", "B"}, {"I", "B"}, {"p", "B"}, {"1", "B"}, {"<enter>", "B"}, {"<esc>", "B"}},
         "Q",
         "B",
         0x02,
         0x00},
        // A cursor key comes as 0 and its scan code: Up's 0x48 is H, Home's
        // 0x47 is G.
        {"cursor keys are 0 and their scan code",
         {{"<up>", "H"}, {"<home>", "GH"}},
         "Q",
         "GH",
         0x20,
         0xC0},
    };
    for (const ToggleCase& c : cases) RunMenu(kSvc1f, c, "a");
}

TEST(Svc1fDialogue, AnyKeyButAAtTheFirstQuestionDisablesWithoutAMenu) {
    for (const char* key : {"B", "b", "x", "<enter>"}) {
        SCOPED_TRACE(key);
        rig::TestPortBios bios;
        rig::Dialogue run("svc1f", Against(bios));
        ASSERT_TRUE(run.Answer("Enter DX : ", "10<enter>"));
        ASSERT_TRUE(run.Answer("Disable Events : ", key));
        ASSERT_TRUE(run.WaitExit());
        EXPECT_EQ(run.ScreenText(),
                  "\nEnter DX : 10\nA) Enable Events    B) Disable Events :"
                  "\nCall   - AH : 1F   AL : 00   BL : 00");
        EXPECT_TRUE(ReceivedOnce(bios, {.ax = 0x1F00, .bx = 0x0000, .dx = 10}));
    }
}

TEST(SvcfbDialogue, BuildsTheLineAndFlowMaskRowByRow) {
    const ToggleCase cases[] = {
        {"Q at once", {}, "Q", "", 0x00, 0x00},
        {"every row",
         {{"A", "A"}, {"B", "AB"}, {"C", "ABC"}, {"D", "ABCD"}, {"E", "ABCDE"}},
         "Q",
         "ABCDE",
         0xB3,
         0x00},
        {"a row switched twice is off",
         {{"c", "C"}, {"d", "CD"}, {"c", "D"}},
         "Q",
         "D",
         0x20,
         0x00},
        {"unlisted keys change nothing",
         {{"e", "E"}, {"F", "E"}, {"h", "E"}, {"P", "E"}, {"9", "E"}, {"<up>", "E"}},
         "q",
         "E",
         0x80,
         0x00},
    };
    for (const ToggleCase& c : cases) RunMenu(kSvcfb, c, nullptr);
}

// On the PC these menus always fit, drawn after a clear; in a shorter window
// they scroll, and the states are drawn at the position read before the
// scroll, which still names the same rows.
TEST(ToggleDialogue, InAWindowShorterThanTheMenuTheStatesStandBesideTheirRows) {
    const ToggleCase svc1f = {"B and H", {{"B", "B"}, {"h", "BH"}, {"x", "BH"}}, "Q", "BH", 0x22,
                              0x80};
    RunMenu(kSvc1f, svc1f, "a", 10);
    RunMenu(kSvc1f, svc1f, "a", 9);  // row A on the top row
    const ToggleCase svcfb = {"B and E", {{"B", "B"}, {"e", "BE"}}, "Q", "BE", 0x82, 0x00};
    RunMenu(kSvcfb, svcfb, nullptr, 7);
}

}  // namespace
}  // namespace control_toggle_test
