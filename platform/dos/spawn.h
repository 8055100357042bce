// Starting the daemon: a process in a session of its own, started as
// cheaply as the system allows.
//
// The child shares the program's memory until it runs the daemon (a
// vfork-style clone on a stack of its own), so no handler of the program's
// may run in it: every signal is blocked around the clone, and in the child
// each signal the program has a handler for (its caught set, from the
// kernel's own account of the process) is put back to its default before the
// mask is cleared and the daemon runs. Only those: an ignored signal stays
// ignored, as across any exec, and a signal at its default needs nothing.
// Asking the kernel once for the caught set costs less than asking it about
// every signal in turn, which is what a general-purpose spawn does.
//
// In the child, in order: the caught signals to their defaults, a session of
// its own, standard error onto `stderr_fd`, descriptor `notice_target` onto
// `notice_fd` (close-on-exec cleared), standard input and output on
// /dev/null, every descriptor above `notice_target` closed, an empty signal
// mask, the exec.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace dos::link {

struct SpawnRequest {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stderr_fd = -1;
    int notice_fd = -1;
    int notice_target = 3;  // above standard error
};

// The signals `status_text` (the text of /proc/PID/status) names as caught
// (its SigCgt line: bit N - 1 is signal N); every signal when the text
// has no such line, or one that cannot be read, so that nothing is missed.
sigset_t CaughtSignals(std::string_view status_text);

// Spawns `request` as above, `pid` the child; gives why it could not be
// (the exec's own error among them), or nothing.
std::optional<std::string> SpawnInOwnSession(const SpawnRequest& request, pid_t& pid);

}  // namespace dos::link
