// The daemon's clients: every connected program, served in the daemon's
// one event loop (portbios/loop/event_loop.h).
//
// The server adds the listening socket and every client to the loop. Bytes
// are read without blocking into the client's own buffer when the loop finds
// them, and a request is served in the same turn, in the turn's work before
// the wait, once its frame is whole, so a half-sent request holds up no one.
// A call that has to wait (a receive with time-out, a drain, a setting on a
// remote port waiting for its server's answer) stays pending for its client,
// which sends nothing more until it is answered (its further bytes are not
// read: its read wish is off); it is served again in every turn's work,
// after every other call, and at the time it asked for at the latest (the
// server's timer). A command that waits for a device to tell how what it
// asked went (a reset of a port on a device server) stays pending for its
// client the same way. A client whose answer cost the daemon the processor (it
// woke the program on a shared core) is read once more, without waiting,
// at the end of the turn's work: its next request is often there already,
// and is served in the next turn without a wait (for a millisecond at most).
// A client that sends a frame that does not decode is dropped, with one line
// on stderr, and the others are served on. Only the daemon's own user and
// root may connect (checked on every connection through its peer
// credentials).
//
// Places: as many programs as the descriptors allow (ClientBound, from
// the process's descriptor limit less a reserve for everything else the
// daemon opens). At the bound the server stops accepting: a newcomer waits
// in the listen backlog, its connect unanswered, and is taken as soon as a
// place frees. Never is a newcomer refused for want of room. A place goes
// to a newcomer only from a client that holds it with nothing in progress
// (no call pending, no answer on its way, no request come in) for long:
// kNeverSpokeWithin from its connect for one that has never sent a whole
// request (it is no program: a program's link connects for its first
// call), kNeverSpokeWithin from its first byte for one that has begun a
// request and not finished it (a program sends a request whole), however
// it trickles the rest, and kIdleForEviction from its last answer for one
// at rest between calls (a program at its prompt); it is told so first
// (Status::Evicted), and a program's link connects anew for its next call.
// A program let in to a reserved place (a newcomer that made room there)
// takes the place of a client in a program's place as soon as that one may
// give it up. A client moving data is never given up. A few connections beyond the
// bound (kReservedPlaces) are taken still, so that a command or a monitor
// is served while programs fill every place: a program among them waits,
// its request unread, until a place frees. A client that does not take its
// answers (kAnswerTakenWithin) is dropped.
//
// Fairness: the requests that stand whole are served one a client at a
// time, client after client, until none is left, so that a client that
// sends many at once holds up no one.
//
// Cost: a turn visits only the active clients (those the loop found ready
// and those with something in progress); a client at rest is in no list
// the turn walks, so a thousand idle programs cost a turn nothing.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "portbios/adapter/adapter.h"
#include "portbios/loop/event_loop.h"
#include "portbios/trace/observers.h"
#include "portbios/wire/frame_io.h"

namespace portbios {

// Connections taken beyond the programs' places, for commands and
// monitors: a program among them waits for a place.
inline constexpr std::size_t kReservedPlaces = 16;
// Descriptors kept for what the daemon opens besides its clients (a
// monitor's, a served port's client, a reopened trace or log), beyond those
// it holds when it starts serving and the reserved places.
inline constexpr std::size_t kSpareDescriptors = 64;

// The programs' places that `descriptor_limit` leaves, when `open_now`
// descriptors are taken already; one at least.
std::size_t ClientBound(std::size_t descriptor_limit, std::size_t open_now);

namespace daemon {
class Subscriptions;  // subscriptions.h
}

class Server {
public:
    // Serves `adapter` on `listen_fd`, a bound, listening, non-blocking socket
    // that stays the caller's, in `loop`, the adapter's, which must outlive
    // the server.
    // `client_bound` programs are served at once (ClientBound).
    Server(Adapter& adapter, EventLoop& loop, int listen_fd, std::size_t client_bound);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Runs the loop until `stop` is set. The signals that set it must be
    // blocked by the caller; they are let through only while waiting, with
    // `wait_mask` as the signal mask, so that none is missed.
    void Run(const volatile std::sig_atomic_t& stop, const sigset_t& wait_mask);

    // Every call completed from now on is told to `observers` (nullptr: to
    // none; the trace, the monitors), a call that waited once, when it
    // completes. They must outlive the server or be replaced first.
    void SetObservers(Observers* observers) { observers_ = observers; }

    // A Subscribe frame makes its connection a monitor's, handed to
    // `subscriptions` (nullptr: refused as a bad request). It must outlive
    // the server or be replaced first.
    void SetSubscriptions(daemon::Subscriptions* subscriptions) { subscriptions_ = subscriptions; }

    // What a command came to: its answer; or, while a device has not told
    // how what the command asked of it went (a reset of a port on a device
    // server, which answers each setting), `again`, which gives it once
    // more. The command stays pending for its client meanwhile, served
    // again in every turn's work, and by `wait_until` at the latest, as a
    // call that waits is.
    struct CommandProgress {
        std::optional<wire::CommandReply> reply;
        std::function<CommandProgress(TimePoint now)> again;
        TimePoint wait_until{};
    };
    // A Command frame (`portbiosd status`, `stop`, `reset`) is answered by
    // `commands`; without it, refused as a bad request.
    using CommandHandler =
        std::function<CommandProgress(const wire::CommandRequest&, TimePoint now)>;
    void SetCommands(CommandHandler commands) { commands_ = std::move(commands); }

    std::size_t client_bound() const { return client_bound_; }
    // The clients in programs' places now.
    std::size_t placed() const { return placed_; }

    // `then` runs once, in the work of the turn that sent the server's first
    // answer (to a call, a command or any request).
    void AfterFirstAnswer(std::function<void()> then) { after_first_answer_ = std::move(then); }

    // Ends Run at the end of this turn, as a stop signal does.
    void RequestStop() { stopping_ = true; }

    // Each time `hang_ups` has changed when the loop looks (a signal handler
    // counts them), `reopen` runs, in the work of a turn.
    void OnHangUp(const volatile std::sig_atomic_t& hang_ups, std::function<void()> reopen) {
        hang_ups_ = &hang_ups;
        hang_ups_seen_ = hang_ups;
        reopen_ = std::move(reopen);
    }

private:
    struct Client;
    // A resting client's key: when it may give up its place, then the order
    // it came in.
    using RestKey = std::pair<TimePoint, std::uint64_t>;
    using Resting = std::map<RestKey, Client*>;

    // The work of every turn, before the wait.
    void Work(TimePoint now);
    void TakeHangUp();
    void OnClientReady(Client& client, IoReady ready, TimePoint now);
    void AcceptClients(TimePoint now);
    static bool InProgress(const Client& client);
    static TimePoint GivesPlaceAt(const Client& client);
    Client* Evictable(TimePoint now, bool placed_only = false) const;
    bool Room() const;
    void Activate(Client& client);
    void Rest(Client& client);
    static bool RequestWaits(const Client& client);
    bool MakeRoom(TimePoint now);
    bool TakePlace(Client& client, TimePoint now);
    void PauseAccepting(int error, TimePoint now);
    void DropReadersThatStopped(TimePoint now);
    void Admit(UniqueFd fd, TimePoint now);
    void Read(Client& client, TimePoint now);
    bool ReadAhead(TimePoint now);
    void Flush(Client& client, TimePoint now);
    bool ProcessFrames(Client& client, TimePoint now);
    void Handle(Client& client, const wire::FrameView& frame, TimePoint now);
    bool ServeCall(Client& client, TimePoint now);
    bool ServeCommand(Client& client, CommandProgress progress, TimePoint now);
    void ServePending(TimePoint now);
    void Reply(Client& client, wire::Kind kind, wire::Status status,
               const std::vector<std::uint8_t>& payload, TimePoint now);
    void Answer(Client& client, TimePoint now);
    void Drop(Client& client, const std::string& reason);
    void RemoveDropped();
    // Each active client's wish (read while it may send, write while its
    // answer is on its way), the active clients with nothing left in
    // progress put to rest, the listener's wish (while a place is free or
    // may be made), and the timer at the next time a client or the listener
    // is due.
    void SyncClients(TimePoint now);

    Adapter& adapter_;
    EventLoop& loop_;
    int listen_fd_ = -1;
    Observers* observers_ = nullptr;
    daemon::Subscriptions* subscriptions_ = nullptr;
    // Due when a pending call asked to be served again, or an answer has
    // not been taken for too long.
    Timer timer_;
    std::uint64_t work_hook_ = 0;
    const volatile std::sig_atomic_t* hang_ups_ = nullptr;
    std::sig_atomic_t hang_ups_seen_ = 0;
    std::function<void()> reopen_;
    CommandHandler commands_;
    std::function<void()> after_first_answer_;
    bool answered_any_ = false;
    bool stopping_ = false;
    std::size_t client_bound_ = 1;
    std::size_t placed_ = 0;        // clients in a program's place
    bool full_told_ = false;        // the log has said that newcomers wait
    bool waits_for_place_ = false;  // a program's request waited for a place this turn
    // Descriptors ran out at accept (EMFILE, ENFILE): the listener rests
    // until then, the times it found them out counted for the log.
    std::optional<TimePoint> accept_rests_until_;
    std::uint64_t accepts_short_ = 0;
    // Every client, each knowing its index here.
    std::vector<std::unique_ptr<Client>> clients_;
    // The clients this turn's work visits: those the loop found ready, and
    // those with something in progress (a request come in, a call pending,
    // an answer on its way, a close to come). The others rest: they cost a
    // turn nothing, and wait in `resting_`, ordered by when each may give up
    // its place, so that the one to give it is found without a walk.
    std::vector<Client*> active_;
    Resting resting_;
    std::uint64_t next_serial_ = 0;
    std::vector<std::uint8_t> read_chunk_;
};

}  // namespace portbios
