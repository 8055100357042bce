// The real port BIOS daemon of this build, for end-to-end tests: the daemon
// process of daemon_process.h, with what it says as test results.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/daemon_process.h"
#include "tests/support/program_env.h"

namespace rig {

class Daemon {
public:
    // Starts it, with `extra_args` after its socket (and with at most
    // `descriptor_limit` descriptors, when not zero; held at its end by
    // `hold`, when given), and waits, bounded, for "portbiosd: ready on
    // PATH".
    explicit Daemon(const std::vector<std::string>& extra_args = {},
                    unsigned long descriptor_limit = 0, const EndHold* hold = nullptr)
        : process_(extra_args, descriptor_limit, hold) {}

    // Success once the daemon has said it is ready; else why not.
    testing::AssertionResult Ready() const;
    const std::string& SocketPath() const { return process_.SocketPath(); }
    pid_t Pid() const { return process_.Pid(); }
    // What it wrote on standard error so far.
    std::string Log() const { return process_.Log(); }

    // For a program run against this daemon (Dialogue, RunPiped); it can
    // start no other.
    RunOptions ProgramOptions() const { return process_.ProgramOptions(); }

    // Ends it now: success when it went on SIGTERM within the bound and
    // exited with status 0.
    testing::AssertionResult Stop();

private:
    DaemonProcess process_;
};

// Stops the daemon serving `socket_path` by the pid in its lock file (for a
// daemon that a program started): SIGTERM, then SIGKILL after a bound.
// Success when there was one and it went on SIGTERM.
testing::AssertionResult StopDaemonAt(const std::string& socket_path);

}  // namespace rig
