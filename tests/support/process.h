// Starting and stopping the processes a test needs, always with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace rig {

inline constexpr int kWaitBoundMs = 10000;  // for a prompt, a ready line, an exit
inline constexpr int kTermGraceMs = 5000;   // from SIGTERM to SIGKILL

struct SpawnRequest {
    std::string path;               // the executable
    std::vector<std::string> args;  // after argv[0], which is the path's last part
    std::vector<std::string> env;   // "NAME=value", the whole environment
    // Descriptors for the child's standard streams; -1 means /dev/null.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // When set (a pty's slave), the child starts a session with it as the
    // controlling terminal.
    int controlling_tty_fd = -1;
    // When not zero, the child's descriptor limit (soft and hard alike).
    unsigned long descriptor_limit = 0;
    // When set, a descriptor of the caller's (close-on-exec, as all of the
    // rig's are) that the child keeps under the same number; no other child
    // gets it.
    int kept_fd = -1;
};

// Starts the child in a session of its own (so a signal meant for the test's
// terminal never reaches it); it is killed if the test process dies. Returns
// its pid once it has exec'd, or nullopt with the reason in `error`.
std::optional<pid_t> Spawn(const SpawnRequest& launch, std::string& error);

// Waits up to `timeout_ms` for a child to end; its wait status, or nullopt.
std::optional<int> WaitForChild(pid_t pid, int timeout_ms);

// SIGTERM, then SIGKILL after `grace_ms`; always reaps the child. Returns its
// wait status.
int StopChild(pid_t pid, int grace_ms = kTermGraceMs);

// For a process that is not our child (a daemon a program started): true once
// it has gone, or stays only as a zombie waiting for its parent.
bool ProcessGone(pid_t pid);

// SIGTERM, then SIGKILL after `grace_ms`, for a process that is not our child.
// True when it went within the bound after SIGTERM.
bool StopForeignProcess(pid_t pid, int grace_ms = kTermGraceMs);

// The sockets a process holds open, from /proc.
int OpenSockets(pid_t pid);

// Waits, bounded, until the process holds exactly `count` sockets (a daemon
// has taken in, or let go of, its clients).
bool WaitForSockets(pid_t pid, int count);

// Time left until `deadline`, in whole milliseconds, never below zero.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline);

}  // namespace rig
