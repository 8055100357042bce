#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace rig {

// tmux's path, or empty when it is not installed.
std::string FindTmux();

// A tmux server of its own on a socket in a private folder, with one window
// running a shell command; killed with everything in it at the end.
class TmuxSession {
public:
    TmuxSession(std::string tmux, std::vector<std::string> env);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // Starts the shell command `command` in a window of `columns` x `rows`.
    testing::AssertionResult Start(const std::string& command, int columns, int rows);

    // A path in the session's private folder.
    std::string File(const std::string& name) const { return dir_.File(name); }

    testing::AssertionResult Keys(const std::vector<std::string>& keys);
    testing::AssertionResult Resize(int columns, int rows);

    // The pane's rows, from the top, trailing blanks dropped; empty when it
    // cannot be read.
    std::vector<std::string> Rows();
    // The rows joined, each ended by a newline.
    std::string Screen();
    // The cursor's column and row, from 1; {0, 0} when it cannot be read.
    std::pair<int, int> Cursor();

private:
    testing::AssertionResult Run(const std::vector<std::string>& args, std::string& out);

    TempDir dir_;
    std::string tmux_;
    std::vector<std::string> env_;
    std::string socket_;
    bool started_ = false;
    pid_t server_pid_ = -1;
};

}  // namespace rig
