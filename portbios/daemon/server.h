// The daemon's service loop: every connected program served by one thread.
//
// One poll loop watches the listening socket and every client. Bytes are
// read without blocking into the client's own buffer and a request is served
// once its frame is whole, so a half-sent request holds up no one. A call
// that has to wait (a receive with time-out, a drain, a setting on a remote
// port waiting for its server's answer) stays pending for its client, which
// sends nothing more until it is answered (its further bytes are not read);
// it is served again after every other call, after each time the adapter is
// advanced or a device's descriptor was ready, and at the time it asked for
// at the latest. A client whose answer cost the daemon the processor (it
// woke the program on a shared core) is read once more, without waiting,
// before the loop waits: its next request is often there already, and is
// served without the wait (for a millisecond at most). A
// client that sends a frame that does not decode is dropped, with one line on
// stderr, and the others are served on. Only the daemon's own user and root
// may connect (checked on every connection through its peer credentials).
//
// At most kMaxClients programs are connected at once. A connection beyond
// them closes the one that has been silent longest (a quarter of a second at least) with
// no call pending and no answer on its way, after telling it so
// (Status::Evicted): the link of a program between calls then connects anew
// for its next one. Clients that never send can so not shut the others out,
// and a program in the middle of its dialogue keeps its place. When none
// may go, the newcomer is told the same at once and closed, never left
// waiting; its link tries a few times and then says there is no room. A
// client that does not take its answers (kAnswerTakenWithin) is dropped.
#pragma once

#include <poll.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portbios/adapter/adapter.h"
#include "portbios/wire/frame_io.h"

namespace portbios {

// The programs served at once: far more than an engineer runs by hand, and
// few enough that a client table this size costs nothing to look through.
inline constexpr std::size_t kMaxClients = 64;

class Trace;          // trace.h
class BoundedWriter;  // bounded_writer.h
namespace daemon {
class Subscriptions;  // subscriptions.h
}

class Server {
public:
    // Serves `adapter` on `listen_fd`, a bound, listening, non-blocking socket
    // that stays the caller's.
    Server(Adapter& adapter, int listen_fd);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until `stop` is set. The signals that set it must be blocked
    // by the caller; they are let through only while waiting, with
    // `wait_mask` as the signal mask, so that none is missed.
    void Run(const volatile std::sig_atomic_t& stop, const sigset_t& wait_mask);

    // Every call completed from now on is written to `trace` (nullptr: to
    // none), a call that waited once, when it completes. The trace must
    // outlive the server or be replaced first.
    void SetTrace(Trace* trace) { trace_ = trace; }
    // The log on standard error, written while lines wait for its reader.
    void SetLogWriter(BoundedWriter* log) { log_ = log; }

    // A Subscribe frame makes its connection a monitor's, handed to
    // `subscriptions` (nullptr: refused as a bad request), which is told of
    // every call completed and is polled beside the clients. It must outlive
    // the server or be replaced first.
    void SetSubscriptions(daemon::Subscriptions* subscriptions) { subscriptions_ = subscriptions; }

    // A Command frame (`portbiosd status`, `stop`, `reset`) is answered by
    // `commands`; without it, refused as a bad request.
    using CommandHandler =
        std::function<wire::CommandReply(const wire::CommandRequest&, TimePoint now)>;
    void SetCommands(CommandHandler commands) { commands_ = std::move(commands); }

    // Ends Run at the end of this round, as a stop signal does.
    void RequestStop() { stopping_ = true; }

    // Each time `hang_ups` has changed when the loop looks (a signal handler
    // counts them), `reopen` runs, between two rounds.
    void OnHangUp(const volatile std::sig_atomic_t& hang_ups, std::function<void()> reopen) {
        hang_ups_ = &hang_ups;
        hang_ups_seen_ = hang_ups;
        reopen_ = std::move(reopen);
    }

private:
    struct Client;

    void AcceptClients(TimePoint now);
    Client* Evictable(TimePoint now) const;
    static bool RequestWaits(const Client& client);
    bool MakeRoom(TimePoint now);
    void DropReadersThatStopped(TimePoint now);
    void Admit(UniqueFd fd, TimePoint now);
    void Read(Client& client, TimePoint now);
    bool ReadAhead(TimePoint now);
    void Flush(Client& client, TimePoint now);
    bool ProcessFrames(Client& client, TimePoint now);
    void Handle(Client& client, const wire::FrameView& frame, TimePoint now);
    bool ServeCall(Client& client, TimePoint now);
    void ServePending(TimePoint now);
    void Reply(Client& client, wire::Kind kind, wire::Status status,
               const std::vector<std::uint8_t>& payload, TimePoint now);
    void Answer(Client& client, TimePoint now);
    void Drop(Client& client, const std::string& reason);
    void RemoveDropped();
    // The time by which the loop must run again, if any.
    std::optional<TimePoint> Deadline() const;

    Adapter& adapter_;
    int listen_fd_ = -1;
    Trace* trace_ = nullptr;
    BoundedWriter* log_ = nullptr;
    daemon::Subscriptions* subscriptions_ = nullptr;
    const volatile std::sig_atomic_t* hang_ups_ = nullptr;
    std::sig_atomic_t hang_ups_seen_ = 0;
    std::function<void()> reopen_;
    CommandHandler commands_;
    bool stopping_ = false;
    bool full_told_ = false;         // the log has said that newcomers find no room
    TimePoint signals_looked_at_{};  // when pending signals were last let in
    TimePoint waited_{};             // when the last wait ended
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::uint8_t> read_chunk_;
    // A round's poll set and the watches it is made of, refilled each round
    // in the storage of the last.
    std::vector<pollfd> poll_set_;
    std::vector<FdWatch> watches_;
    std::vector<FdWatch> monitor_watches_;
};

}  // namespace portbios
