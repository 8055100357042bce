// A daemon started without --foreground detaches: it is forked into a
// session of its own in "/", so that it pins no file system, and the
// process that started it waits until it listens (or finds the socket
// served already) and ends with the matching status. A program's link
// spares the fork: it spawns the daemon in a session of its own already,
// with a pipe to hear from it (--ready-fd), and waits on that pipe itself.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "portbios/base/unique_fd.h"
#include "portbios/wire/daemon_start.h"

namespace portbios::daemon {

// The pipe back to the process that started a detached daemon, for its one
// notice (wire/daemon_start.h: ready, or already served; none when the start
// failed). A daemon in the foreground has none, and tells no one.
class Starter {
public:
    Starter() = default;  // in the foreground
    explicit Starter(UniqueFd pipe) : pipe_(std::move(pipe)) {}

    // The daemon listens: its standard streams go to /dev/null (standard
    // error stays when `keep_stderr`: the daemon logs there), and the
    // starter ends with status 0.
    void Ready(bool keep_stderr = false);
    // Another daemon serves the socket: the starter ends with status 0.
    void AlreadyServed();
    // The daemon ends without a word when it fails: it has said why on its
    // standard error, and the starter ends with status 1.

private:
    void Tell(wire::StartNotice notice);

    UniqueFd pipe_;
};

// The daemon proper, on `socket_path`, telling `starter` how its start went;
// it gives the daemon's exit status.
using DaemonBody = std::function<int(const std::string& socket_path, Starter starter)>;

// Runs `serve` in the detached daemon, with `socket_path` made absolute
// first (a relative path still means what it meant here), and gives the
// status this process ends with.
int Detach(std::string socket_path, const DaemonBody& serve);

// The starter of a process that its starter spawned in a session of its
// own, with `ready_fd` to tell it on (--ready-fd); nullopt, with the
// problem said on standard error, when this process does not lead its
// session or `ready_fd` is not open. Taken before anything else is opened.
std::optional<Starter> StarterOnDescriptor(int ready_fd);

// Runs `serve` in this process, moved to "/" as Detach does, telling
// `starter` (StarterOnDescriptor) how the start went.
int ServeInOwnSession(std::string socket_path, Starter starter, const DaemonBody& serve);

}  // namespace portbios::daemon
