// The real port BIOS daemon of this build, for the tests and the benchmarks
// alike (no test framework here: daemon.h gives the tests' form): started in
// the foreground on a socket in a private folder, ready once it has said so,
// stopped (SIGTERM, then SIGKILL after a bound) and its folder removed when
// the object goes.
#pragma once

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

// A daemon's end held for a test: the daemon, its work done (its answer to
// `stop` sent, its socket removed, its lock let go), waits before it exits
// until the test lets it go (PORTBIOSD_HOLD_END_FD; HoldAtEnd in the
// daemon's main). Given to the daemon at its start; let go when it goes.
class EndHold {
public:
    EndHold();
    ~EndHold();
    EndHold(const EndHold&) = delete;
    EndHold& operator=(const EndHold&) = delete;

    // Waits, bounded, until the daemon has come to its end and waits
    // there.
    bool Reached(int timeout_ms = kWaitBoundMs);
    // Lets the daemon go on to exit.
    void Release();

    // The end the daemon is given, and its variable.
    int DaemonEnd() const { return daemon_end_; }
    std::string Variable() const;

private:
    int test_end_ = -1;
    int daemon_end_ = -1;
};

class DaemonProcess {
public:
    // Starts it, with `extra_args` after its socket (and with at most
    // `descriptor_limit` descriptors, when not zero; held at its end by
    // `hold`, when given), and waits, bounded, for "portbiosd: ready on PATH".
    explicit DaemonProcess(const std::vector<std::string>& extra_args = {},
                           unsigned long descriptor_limit = 0, const EndHold* hold = nullptr);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    bool ready() const;
    // Why it is not ready; empty once it is.
    std::string StartError() const;

    const std::string& SocketPath() const { return socket_path_; }
    // Its private folder, which holds the socket, for files of the caller's.
    const std::string& Folder() const { return dir_.Path(); }
    pid_t Pid() const { return pid_; }
    // What it wrote on standard error so far.
    std::string Log() const;

    // For a program run against this daemon; it can start no other.
    RunOptions ProgramOptions() const;

    // Ends it now: empty when it went on SIGTERM within the bound and exited
    // with status 0, else why not.
    std::string Stop();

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

}  // namespace rig
