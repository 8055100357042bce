// Drives one program of the suite on a pseudo-terminal, as a person would.
//
// The program runs on a pty of 80 columns and 25 rows (options.screen_rows
// sets another height) with the environment
// of ProgramEnvironment (program_env.h): by default it reaches the port BIOS
// at `options.socket_path` and can start no daemon. A test waits for the text
// that asks for a key or a line (WaitFor), then types it (Type, keys as
// symbols: key_symbols.h), and at the end waits for the program's exit
// (WaitExit) and compares Output(), the exact bytes the program wrote, as the
// pty delivers them ("\n" arrives as "\r\n": PtyText).
//
// A thread reads the pty all the time and feeds a screen model
// (screen_model.h); when the program asks for the cursor position (ESC[6n)
// it answers at once, from the model, on the program's input. The query
// stays in Output(), as the program wrote it.
//
// Every wait is bounded (10 s by default); a wait that runs out fails the
// test with the output so far. The destructor ends a program still running
// (SIGTERM, then SIGKILL).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/pty_pair.h"
#include "tests/support/screen_model.h"

namespace rig {

class Dialogue {
public:
    Dialogue(const std::string& program, const RunOptions& options);
    ~Dialogue();
    Dialogue(const Dialogue&) = delete;
    Dialogue& operator=(const Dialogue&) = delete;

    // Waits until `text` appears in the output after the end of the text the
    // previous WaitFor found, so that a prompt printed twice is seen twice.
    testing::AssertionResult WaitFor(std::string_view text, int timeout_ms = kWaitBoundMs);
    // Writes the keys (symbols) to the program's terminal.
    testing::AssertionResult Type(std::string_view keys);
    // WaitFor(prompt), then Type(keys).
    testing::AssertionResult Answer(std::string_view prompt, std::string_view keys);
    // Waits for the program's end and for the last of its output; kills it
    // and fails when it does not end within the bound.
    testing::AssertionResult WaitExit(int timeout_ms = kWaitBoundMs);
    // WaitExit, and a failure too when the program ended other than with
    // status 0.
    testing::AssertionResult WaitCleanExit(int timeout_ms = kWaitBoundMs);

    std::string Output() const;  // every byte the program wrote to the terminal
    std::string Stderr() const;  // with options.separate_stderr
    std::string ScreenText() const;
    std::string Row(int row) const;
    int CursorRow() const;
    int CursorColumn() const;

    // After WaitExit: the exit code, or nullopt when a signal ended it.
    std::optional<int> ExitCode() const;
    std::optional<int> TermSignal() const;

private:
    void ReadLoop();
    bool ReadInto(int fd, std::string& sink, bool feed_screen);
    std::string Describe() const;  // call with mutex_ held

    std::string program_;
    PtyPair pty_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int wait_status_ = 0;
    int stderr_fd_ = -1;
    int stop_fds_[2] = {-1, -1};
    std::string start_error_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    std::string stderr_;
    ScreenModel screen_;
    bool master_closed_ = false;
    bool stderr_closed_ = true;
    std::size_t search_from_ = 0;

    std::mutex write_mutex_;  // the test and the reader both write to the pty
    std::thread reader_;
};

}  // namespace rig
