// The running daemon, asked from outside: `portbiosd status`, `stop` and
// `reset`, and a second start that finds the socket served. Each is one
// Command frame on the daemon's own socket, answered by its service loop
// (commands.h); the daemon checks the asker's credentials as for any
// program, and the asker checks that the daemon is its user's or root's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"

namespace portbios::daemon {

// How long an answer, or a daemon's end after `stop`, is waited for.
inline constexpr auto kCommandBound = std::chrono::seconds(10);

enum class AskOutcome {
    Answered,
    NoDaemon,  // nothing listens at the socket (none runs, or one was killed)
    Failed,    // something listens but gave no good answer; `error` says what
};

struct Asked {
    AskOutcome outcome = AskOutcome::Failed;
    wire::CommandReply reply;
    std::string error;
};

// Sends `words` to the daemon at `socket_path` and waits, bounded, for its
// answer.
Asked Ask(const std::string& socket_path, const std::vector<std::string>& words);

// Stops the daemon at `socket_path` and waits, bounded, until it has gone
// (its lock let go, its socket removed). Answered: it was running and has
// gone; NoDaemon: none was running.
Asked StopDaemon(const std::string& socket_path);

// What a running daemon says of itself, for a second start to compare.
struct Identity {
    long pid = 0;
    std::string fingerprint;  // OptionsFingerprint of its start
};
std::optional<Identity> ParseIdentity(const std::string& text);

}  // namespace portbios::daemon
