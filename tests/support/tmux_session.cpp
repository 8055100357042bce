/*
 * Drives a terminal window by running tmux once per operation: Keys, Resize, Rows and Cursor build
 * an argument list and hand it to Run, which spawns a client on the private socket and collects
 * what it prints. Start has to come first, because the others address the session by the name it
 * gives. It also records whether a server may exist and its pid, and the destructor relies on both
 * to end that server.
 */
#include "tests/support/tmux_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "tests/support/process.h"

namespace rig {

namespace {

// The one window's name.
constexpr const char* kWindow = "main";

}  // namespace

std::string FindTmux() {
    // The order is the preference: the first folder with an executable tmux wins, and PATH is not
    // consulted.
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/tmux";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// The socket path is built from dir_, so dir_ has to stay declared before socket_ in the class.
TmuxSession::TmuxSession(std::string tmux, std::vector<std::string> env)
    : tmux_(std::move(tmux)), env_(std::move(env)), socket_(dir_.File("tmux.sock")) {}

TmuxSession::~TmuxSession() {
    if (!started_) return;
    std::string ignored;
    Run({"kill-server"}, ignored);
    // The pid stays -1 when Start could not ask for it, and atoi gives 0 for text without a
    // number; neither may reach the process calls.
    if (server_pid_ > 0 && !ProcessGone(server_pid_)) StopForeignProcess(server_pid_);
}

testing::AssertionResult TmuxSession::Start(const std::string& command, int columns, int rows) {
    std::string out;
    testing::AssertionResult started = Run({"new-session", "-d", "-x", std::to_string(columns),
                                            "-y", std::to_string(rows), "-s", kWindow, command},
                                           out);
    // Set even when the command failed, since a client can fail after its server has come up; the
    // destructor then still sends kill-server.
    started_ = true;
    if (!started) return started;
    // The server runs on by itself; its pid lets the destructor make sure it has gone.
    if (Run({"display-message", "-p", "#{pid}"}, out)) server_pid_ = std::atoi(out.c_str());
    return started;
}

testing::AssertionResult TmuxSession::Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", kWindow};
    args.insert(args.end(), keys.begin(), keys.end());
    std::string out;
    return Run(args, out);
}

testing::AssertionResult TmuxSession::Resize(int columns, int rows) {
    std::string out;
    return Run(
        {"resize-window", "-t", kWindow, "-x", std::to_string(columns), "-y", std::to_string(rows)},
        out);
}

std::vector<std::string> TmuxSession::Rows() {
    std::string out;
    if (!Run({"capture-pane", "-p", "-t", kWindow}, out)) return {};
    std::vector<std::string> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // For a row with nothing but blanks find_last_not_of gives npos, and npos + 1 wraps to 0,
        // so the whole row is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        rows.push_back(line);
    }
    return rows;
}

std::string TmuxSession::Screen() {
    std::string screen;
    for (const std::string& row : Rows()) screen += row + "\n";
    return screen;
}

std::pair<int, int> TmuxSession::Cursor() {
    std::string out;
    if (!Run({"display-message", "-p", "-t", kWindow, "#{cursor_x} #{cursor_y}"}, out)) {
        return {0, 0};
    }
    std::istringstream numbers(out);
    int x = -1;
    int y = -1;
    numbers >> x >> y;
    // tmux counts from 0, so "0 0" becomes {1, 1}. Empty output leaves both numbers at -1 and
    // gives {0, 0}, the same answer as a failed command.
    return {x + 1, y + 1};
}

// One tmux command as a client of the session's server (UTF-8 output: a
// capture shows what the terminal shows), its output in `out`.
testing::AssertionResult TmuxSession::Run(const std::vector<std::string>& args, std::string& out) {
    int pipe_fds[2] = {-1, -1};
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return testing::AssertionFailure() << "no pipe";
    SpawnRequest launch;
    launch.path = tmux_;
    // An empty configuration file keeps the user's own tmux settings out of the session.
    launch.args = {"-u", "-S", socket_, "-f", "/dev/null"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.env = env_;
    launch.stdout_fd = pipe_fds[1];
    std::string error;
    const std::optional<pid_t> pid = Spawn(launch, error);
    close(pipe_fds[1]);
    if (!pid) {
        close(pipe_fds[0]);
        return testing::AssertionFailure() << "tmux: " << error;
    }
    // Its output is a screen at most, well within the pipe's buffer.
    const std::optional<int> status = WaitForChild(*pid, kWaitBoundMs);
    if (!status) StopChild(*pid);
    out.clear();
    char chunk[4096];
    // Without this, read would block on an empty pipe for as long as another process still held
    // the write end.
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

}  // namespace rig
