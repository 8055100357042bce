// The toggle menus in a real terminal emulator (tmux), against the real
// daemon: the screen cleared, the ON/OFF column redrawn in place after every
// key at the position the program read from the terminal, the cursor back
// behind the Quit label, and the Call line right below the Quit line; in a
// window shorter than the menu too, where the menu scrolls as it is drawn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"

namespace control_toggle_tmux_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string FindTmux() {
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/tmux";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// A tmux server of its own, on a socket in a private folder, with one
// session of 80 columns running a program; killed with everything in it when
// the test is done.
class TmuxSession {
public:
    TmuxSession(std::string tmux, std::vector<std::string> env)
        : tmux_(std::move(tmux)), env_(std::move(env)), socket_(dir_.File("tmux.sock")) {}
    ~TmuxSession() {
        if (!started_) return;
        std::string ignored;
        Tmux({"kill-server"}, ignored);
        if (server_pid_ > 0 && !rig::ProcessGone(server_pid_)) {
            rig::StopForeignProcess(server_pid_);
        }
    }

    // Starts the shell command `command` in a window of `rows` rows.
    testing::AssertionResult Start(const std::string& command, int rows) {
        std::string out;
        testing::AssertionResult started = Tmux(
            {"new-session", "-d", "-x", "80", "-y", std::to_string(rows), "-s", "menu", command},
            out);
        started_ = true;
        if (!started) return started;
        // The server runs on by itself; its pid lets the destructor make sure it has gone.
        if (Tmux({"display-message", "-p", "#{pid}"}, out)) server_pid_ = std::atoi(out.c_str());
        return started;
    }

    std::string File(const std::string& name) const { return dir_.File(name); }

    testing::AssertionResult Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"send-keys", "-t", "menu"};
        args.insert(args.end(), keys.begin(), keys.end());
        std::string out;
        return Tmux(args, out);
    }

    // The pane's rows, from 1, trailing blanks dropped.
    std::vector<std::string> Rows() {
        std::string out;
        if (!Tmux({"capture-pane", "-p", "-t", "menu"}, out)) return {};
        std::vector<std::string> rows;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            line.erase(line.find_last_not_of(' ') + 1);
            rows.push_back(line);
        }
        return rows;
    }

    // The cursor's column and row, from 1.
    std::pair<int, int> Cursor() {
        std::string out;
        if (!Tmux({"display-message", "-p", "-t", "menu", "#{cursor_x} #{cursor_y}"}, out)) {
            return {0, 0};
        }
        std::istringstream numbers(out);
        int x = -1;
        int y = -1;
        numbers >> x >> y;
        return {x + 1, y + 1};
    }

    std::string Screen() {
        std::string screen;
        for (const std::string& row : Rows()) screen += row + "\n";
        return screen;
    }

private:
    testing::AssertionResult Tmux(const std::vector<std::string>& args, std::string& out) {
        int pipe_fds[2] = {-1, -1};
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return testing::AssertionFailure() << "no pipe";
        rig::SpawnRequest launch;
        launch.path = tmux_;
        launch.args = {"-S", socket_, "-f", "/dev/null"};
        launch.args.insert(launch.args.end(), args.begin(), args.end());
        launch.env = env_;
        launch.stdout_fd = pipe_fds[1];
        std::string error;
        const std::optional<pid_t> pid = rig::Spawn(launch, error);
        close(pipe_fds[1]);
        if (!pid) {
            close(pipe_fds[0]);
            return testing::AssertionFailure() << "tmux: " << error;
        }
        // Its output is a screen at most, well within the pipe's buffer.
        const std::optional<int> status = rig::WaitForChild(*pid, rig::kWaitBoundMs);
        if (!status) rig::StopChild(*pid);
        out.clear();
        char chunk[4096];
        fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
        for (ssize_t n = 0; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
            out.append(chunk, static_cast<std::size_t>(n));
        }
        close(pipe_fds[0]);
        if (!status || *status != 0) {
            return testing::AssertionFailure() << "tmux " << args[0] << " failed";
        }
        return testing::AssertionSuccess();
    }

    rig::TempDir dir_;
    std::string tmux_;
    std::vector<std::string> env_;
    std::string socket_;
    bool started_ = false;
    pid_t server_pid_ = -1;
};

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
testing::AssertionResult WaitForStates(TmuxSession& tmux, const Menu& menu,
                                       const std::string& states) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
    for (;;) {
        const std::vector<std::string> rows = tmux.Rows();
        std::string shown;
        for (int k = 0; k < menu.rows; ++k) {
            const std::size_t at = static_cast<std::size_t>(menu.first_row - 1 + k);
            const std::size_t column = static_cast<std::size_t>(menu.state_column - 1);
            const bool present = at < rows.size() && rows[at].size() >= column + 3;
            const std::string state = present ? rows[at].substr(column, 3) : "";
            shown += state == " ON" ? '1' : state == "OFF" ? '0' : '?';
        }
        const std::pair<int, int> cursor = tmux.Cursor();
        const bool home =
            cursor.first == menu.state_column && cursor.second == menu.first_row + menu.rows;
        if (shown == states && home) return testing::AssertionSuccess();
        if (Clock::now() > deadline) {
            return testing::AssertionFailure()
                   << "states " << shown << ", expected " << states << "; cursor at column "
                   << cursor.first << " row " << cursor.second << "\n"
                   << tmux.Screen();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

testing::AssertionResult WaitForText(TmuxSession& tmux, const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
    for (;;) {
        const std::string screen = tmux.Screen();
        if (screen.find(text) != std::string::npos) return testing::AssertionSuccess();
        if (Clock::now() > deadline) {
            return testing::AssertionFailure() << "no \"" << text << "\" on\n" << screen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

testing::AssertionResult WaitForFile(const std::string& path, const std::string& content) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
    for (;;) {
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        if (text == content) return testing::AssertionSuccess();
        if (Clock::now() > deadline) {
            return testing::AssertionFailure() << path << " holds \"" << text << "\"";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class ToggleInTmux : public testing::TestWithParam<Menu> {};

TEST_P(ToggleInTmux, RedrawsTheStatesInPlaceAndEndsBelowTheQuitLine) {
    const std::string tmux_path = FindTmux();
    if (tmux_path.empty()) GTEST_SKIP() << "tmux is not installed";
    const Menu& menu = GetParam();
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    {
        TmuxSession tmux(tmux_path, rig::ProgramEnvironment(daemon.ProgramOptions()));
        // Something on the screen first, for the program to clear. Once it has
        // ended, its exit status goes to a file and the shell waits, writing
        // nothing, so that the program's last screen stays as it left it.
        const std::string status_file = tmux.File("status");
        ASSERT_TRUE(tmux.Start("printf 'stale text\\n'; " + rig::ProgramPath(menu.program) +
                                   "; echo $? > " + status_file + "; read line",
                               menu.window_rows));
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
        const std::size_t quit =
            static_cast<std::size_t>(menu.first_row + menu.rows - (fits ? 1 : 2));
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
