// The client's half of the daemon's socket: the connection every program,
// `portbiosd status|stop|reset` and the monitor open, in one way.
//
// ConnectToDaemon connects to the socket's path, checks that the daemon
// there may be trusted (trusted_peer.h), and bounds every read on the
// connection: a read that finds nothing for that long fails with EAGAIN
// (ReadTimedOut), so that a client is never left waiting on a daemon that
// was stopped without a word.
#pragma once

#include <chrono>
#include <string>

#include "portbios/base/unique_fd.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/trusted_peer.h"

namespace portbios::wire {

enum class Reach {
    Connected,
    // Nobody listens at the path: no daemon runs (ENOENT), or one ended
    // without removing its socket (ECONNREFUSED). One may be started.
    NoDaemon,
    Unreachable,  // the path cannot be connected to
    Untrusted,    // a daemon of another user listens there
    // A daemon listens, but has not taken the connection within the bound:
    // every place it has is taken, and its backlog is full.
    Waiting,
};

struct DaemonConnection {
    Reach reach = Reach::Unreachable;
    UniqueFd fd;           // Connected: its reads bounded
    int error_number = 0;  // NoDaemon and Unreachable: why
    PeerCredentials peer;  // Untrusted: who serves the path

    bool connected() const { return reach == Reach::Connected; }
    // Why it is not Connected, in words that follow the path ("PATH:
    // Permission denied", "PATH: it is served by uid 1001, ...").
    std::string Problem() const;
};

// A connection to the daemon at `socket_path`, each read on it bounded by
// `read_bound` (zero: unbounded), and so the connect itself: one the daemon
// has not taken by then is Waiting (connecting again waits on).
DaemonConnection ConnectToDaemon(const std::string& socket_path,
                                 std::chrono::milliseconds read_bound);

// The bound of a read on such a connection passed with nothing to read.
bool ReadTimedOut(const IoResult& result);

}  // namespace portbios::wire
