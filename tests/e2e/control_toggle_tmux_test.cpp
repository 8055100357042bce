// The toggle menus in a real terminal emulator (tmux), against the real
// daemon: the screen cleared, the ON/OFF column redrawn in place after every
// key at the position the program read from the terminal, the cursor back
// behind the Quit label, and the Call line right below the Quit line; in a
// window shorter than the menu too, where the menu scrolls as it is drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/tmux_session.h"

namespace control_toggle_tmux_test {
namespace {

using Clock = std::chrono::steady_clock;

struct Menu {
    const char* program;
    int window_rows;                        // the terminal's height
    const char* question;                   // asked after the port number, or ""
    std::vector<std::string> keys_to_menu;  // its answer
    int first_row;                          // of row A, once the menu is drawn
    int state_column;
    int rows;
    const char* quit_label;
};

void PrintTo(const Menu& menu, std::ostream* os) {
    *os << menu.program << " in " << menu.window_rows << " rows";
}

// Waits, bounded, until the rows show the states and the cursor rests
// behind the Quit label.
testing::AssertionResult WaitForStates(rig::TmuxSession& tmux, const Menu& menu,
                                       const std::string& states) {
    std::string shown;
    std::pair<int, int> cursor;
    const bool drawn = rig::Eventually([&] {
        const std::vector<std::string> rows = tmux.Rows();
        shown.clear();
        for (int k = 0; k < menu.rows; ++k) {
            const std::size_t at = static_cast<std::size_t>(menu.first_row - 1 + k);
            const std::size_t column = static_cast<std::size_t>(menu.state_column - 1);
            const bool present = at < rows.size() && rows[at].size() >= column + 3;
            const std::string state = present ? rows[at].substr(column, 3) : "";
            shown += state == " ON" ? '1' : state == "OFF" ? '0' : '?';
        }
        cursor = tmux.Cursor();
        const bool home =
            cursor.first == menu.state_column && cursor.second == menu.first_row + menu.rows;
        return shown == states && home;
    });
    if (drawn) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "states " << shown << ", expected " << states << "; cursor at column " << cursor.first
           << " row " << cursor.second << "\n"
           << tmux.Screen();
}

testing::AssertionResult WaitForText(rig::TmuxSession& tmux, const std::string& text) {
    std::string screen;
    if (rig::Eventually([&] { return (screen = tmux.Screen()).find(text) != std::string::npos; })) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no \"" << text << "\" on\n" << screen;
}

testing::AssertionResult WaitForFile(const std::string& path, const std::string& content) {
    std::string text;
    const bool holds = rig::Eventually([&] {
        std::ifstream file(path);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return text == content;
    });
    if (holds) return testing::AssertionSuccess();
    return testing::AssertionFailure() << path << " holds \"" << text << "\"";
}

class ToggleInTmux : public testing::TestWithParam<Menu> {};

TEST_P(ToggleInTmux, RedrawsTheStatesInPlaceAndEndsBelowTheQuitLine) {
    const std::string tmux_path = rig::FindTmux();
    if (tmux_path.empty()) GTEST_SKIP() << "tmux is not installed";
    const Menu& menu = GetParam();
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    {
        rig::TmuxSession tmux(tmux_path, rig::ProgramEnvironment(daemon.ProgramOptions()));
        // Something on the screen first, for the program to clear. Once it has
        // ended, its exit status goes to a file and the shell waits, writing
        // nothing, so that the program's last screen stays as it left it.
        const std::string status_file = tmux.File("status");
        ASSERT_TRUE(tmux.Start("printf 'stale text\\n'; " + rig::ProgramPath(menu.program) +
                                   "; echo $? > " + status_file + "; read line",
                               80, menu.window_rows));
        ASSERT_TRUE(WaitForText(tmux, "Enter DX :"));
        ASSERT_TRUE(tmux.Keys({"0", "Enter"}));
        if (*menu.question != '\0') {
            // The port's entry drops what was typed ahead of it: the answer
            // waits for its question.
            ASSERT_TRUE(WaitForText(tmux, menu.question));
            ASSERT_TRUE(tmux.Keys(menu.keys_to_menu));
        }
        ASSERT_TRUE(
            WaitForStates(tmux, menu, std::string(static_cast<std::size_t>(menu.rows), '0')));
        EXPECT_EQ(tmux.Screen().find("stale text"), std::string::npos);

        std::string states(static_cast<std::size_t>(menu.rows), '0');
        for (int k : {1, menu.rows - 1, 1}) {  // B, the last row, B again
            SCOPED_TRACE(k);
            const std::string key(1, static_cast<char>('a' + k));
            states[static_cast<std::size_t>(k)] ^= 1;  // '0' <-> '1'
            ASSERT_TRUE(tmux.Keys({key}));
            ASSERT_TRUE(WaitForStates(tmux, menu, states));
        }
        ASSERT_TRUE(tmux.Keys({"x"}));  // redraws, changes nothing
        ASSERT_TRUE(WaitForStates(tmux, menu, states));

        ASSERT_TRUE(tmux.Keys({"q"}));
        ASSERT_TRUE(WaitForText(tmux, "Call   - AH : "));
        const std::vector<std::string> rows = tmux.Rows();
        // The Call line scrolls the menu up once more when the Quit line was
        // on the last row.
        const bool fits = menu.first_row + menu.rows < menu.window_rows;
        std::size_t quit = static_cast<std::size_t>(menu.first_row + menu.rows - (fits ? 1 : 2));
        // The program's exit ends the Call line: once more on the last row.
        if (quit + 2 == static_cast<std::size_t>(menu.window_rows)) --quit;
        ASSERT_GT(rows.size(), quit + 1) << tmux.Screen();
        EXPECT_EQ(rows[quit], menu.quit_label);
        EXPECT_EQ(rows[quit + 1].rfind("Call   - AH : ", 0), 0u) << tmux.Screen();
        if (fits) {
            EXPECT_EQ(rows[0], "");  // the screen was cleared
            EXPECT_EQ(rows[1], "Enter DX : 0");
        }
        EXPECT_TRUE(WaitForFile(status_file, "0\n"));
    }
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ToggleInTmux,
    testing::Values(
        Menu{"svc1f", 25, "Disable Events :", {"a"}, 5, 31, 8, "Q)uit                       :"},
        Menu{"svcfb", 25, "", {}, 5, 18, 5, "Q)uit          :"},
        // Shorter than the menu: it scrolls, the Quit line ends on
        // the last row.
        Menu{"svc1f", 10, "Disable Events :", {"a"}, 2, 31, 8, "Q)uit                       :"},
        Menu{"svcfb", 7, "", {}, 2, 18, 5, "Q)uit          :"}),
    [](const testing::TestParamInfo<Menu>& info) {
        std::string name = info.param.program;
        if (info.param.window_rows != 25) name += "_in" + std::to_string(info.param.window_rows);
        return name;
    });

}  // namespace
}  // namespace control_toggle_tmux_test
