// The real port BIOS daemon of this build, for end-to-end tests: started in
// the foreground on a socket in a private folder, ready once it has said so,
// stopped (SIGTERM, then SIGKILL after a bound) and its folder removed when
// the fixture goes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"

namespace rig {

class Daemon {
public:
    // Starts it, with `extra_args` after its socket, and waits, bounded, for
    // "portbiosd: ready on PATH".
    explicit Daemon(const std::vector<std::string>& extra_args = {});
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Success once the daemon has said it is ready; else why not.
    testing::AssertionResult Ready() const;
    const std::string& SocketPath() const { return socket_path_; }
    pid_t Pid() const { return pid_; }
    // What it wrote on standard error so far.
    std::string Log() const;

    // For a program run against this daemon (Dialogue, RunPiped); it can
    // start no other.
    RunOptions ProgramOptions() const;

    // Ends it now: success when it went on SIGTERM within the bound and
    // exited with status 0.
    testing::AssertionResult Stop();

private:
    void ReadLog();

    TempDir dir_;
    std::string socket_path_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int log_fd_ = -1;
    std::string start_error_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string log_;
    bool ready_ = false;
    bool log_closed_ = false;
    std::thread log_reader_;
};

// The pid in the lock file of the daemon serving `socket_path`, if any.
std::optional<pid_t> DaemonPidAt(const std::string& socket_path);

// Stops the daemon serving `socket_path` by the pid in its lock file (for a
// daemon that a program started): SIGTERM, then SIGKILL after a bound.
// Success when there was one and it went on SIGTERM.
testing::AssertionResult StopDaemonAt(const std::string& socket_path);

}  // namespace rig
