#include "portbios/daemon/server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "portbios/base/bounded_writer.h"
#include "portbios/base/log.h"
#include "portbios/daemon/subscriptions.h"
#include "portbios/trace/trace.h"
#include "portbios/wire/trusted_peer.h"

namespace portbios {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunkBytes = 64 * 1024;
// A client that has connected and not sent one whole request within this
// is no program (a program's link connects for its first call): its place
// may go to a newcomer.
constexpr auto kNeverSpokeWithin = std::chrono::seconds(1);
// A program quiet for this long between calls (at its prompt, say) may give
// its place to a newcomer when every place is taken; its link connects anew
// for its next call. Less than this, it keeps its place whoever waits.
constexpr auto kIdleForEviction = std::chrono::seconds(60);
// After descriptors ran out at accept, the listener rests this long before
// it tries again: newcomers wait in the backlog, the programs are served.
constexpr auto kAcceptRest = std::chrono::milliseconds(250);
// An answer the client's socket has not taken for this long: the client
// does not read its answers, and is dropped.
constexpr auto kAnswerTakenWithin = std::chrono::seconds(5);
// An answer whose write took longer than this lost the processor to the
// program it woke (a context switch takes some microseconds; a write that
// only copies into the socket takes well under one).
constexpr auto kAnswerLostProcessor = std::chrono::microseconds(2);
// A client whose read ahead found nothing is read ahead again only after
// this many answers: a program that takes its time between calls (one
// that prints what it got, or ends after one call) would otherwise cost a
// read that fails after each of them.
constexpr int kAnswersAfterReadAheadMissed = 8;

// A last word to a client about to be closed: sent if the socket takes it at
// once, never waited for.
void SendNotice(int fd, wire::Kind kind, wire::Status status) {
    std::vector<std::uint8_t> frame = wire::Frame(kind, status, {});
    [[maybe_unused]] ssize_t ignored =
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Bytes the socket holds that the daemon has not read yet.
bool UnreadBytes(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 && count > 0;
}

}  // namespace

// A call served again until it completes. It owns what the call keeps
// between its serves (its wait's limit among it): that goes with it, when
// the call completes or its client goes. Its request is its client's
// (Client::request).
struct PendingCall {
    CallState state;
    TimePoint wait_until;
};

struct Server::Client {
    UniqueFd fd;
    pid_t pid = 0;
    std::size_t index = 0;     // its entry in Server::clients_
    std::uint64_t serial = 0;  // the order it came in
    TimePoint connected{};
    // When the first byte of the request not whole yet in `input` came.
    TimePoint begun{};
    wire::FrameBuffer input;
    // The request of its pending call, or of its last one: its storage
    // serves the next one, so that a call costs no allocation.
    wire::CallRequest request;
    std::vector<std::uint8_t> output;  // reply bytes the socket has not taken yet
    std::size_t output_sent = 0;
    TimePoint output_since{};  // when the reply in `output` was made
    std::optional<PendingCall> pending;
    // A command that waits for a device to tell how it went.
    std::optional<Server::CommandProgress> command;
    TimePoint heard{};         // when its last answer went out whole
    bool peer_closed = false;  // it sends nothing more
    bool placed = false;       // it holds a program's place
    bool spoke = false;        // a whole request of it has been served
    bool answered = false;     // its answer went out whole this turn
    // Answers still to go before it is read ahead again (its last read
    // ahead found nothing); 0: read ahead whenever it is answered.
    // A new client is not: a program's first call is often its only one.
    int read_ahead_rest = 1;
    bool dropped = false;  // to be closed at the end of this turn's work
    bool active = false;   // in Server::active_
    // Its key in Server::resting_ while it rests; the node it rests in, kept
    // while it is active, so that a call costs no allocation.
    std::optional<RestKey> resting;
    Resting::node_type rest_node;

    bool Busy() const {
        return pending.has_value() || command.has_value() || output_sent < output.size();
    }
    bool WantsInput() const {
        return !dropped && !Busy() && !peer_closed &&
               input.Check() == wire::FrameBuffer::State::NeedMore;
    }
};

std::size_t ClientBound(std::size_t descriptor_limit, std::size_t open_now) {
    const std::size_t reserve = open_now + kReservedPlaces + kSpareDescriptors;
    return descriptor_limit > reserve ? descriptor_limit - reserve : 1;
}

Server::Server(Adapter& adapter, EventLoop& loop, int listen_fd, std::size_t client_bound)
    : adapter_(adapter),
      loop_(loop),
      listen_fd_(listen_fd),
      timer_(loop, [](TimePoint) {}),
      client_bound_(std::max<std::size_t>(client_bound, 1)),
      read_chunk_(kReadChunkBytes) {
    loop_.Add(listen_fd_, {.read = true, .write = false},
              [this](IoReady, TimePoint now) { AcceptClients(now); });
    work_hook_ = loop_.AddHook(TurnStage::Work, [this](TimePoint now) { Work(now); });
}

Server::~Server() {
    loop_.RemoveHook(work_hook_);
    for (const auto& client : clients_) loop_.Remove(client->fd.get());
    loop_.Remove(listen_fd_);
}

void Server::Run(const volatile std::sig_atomic_t& stop, const sigset_t& wait_mask) {
    while (!stop && !stopping_) {
        if (!loop_.RunOnce(&wait_mask)) {
            Log("cannot wait for clients: %s", std::strerror(errno));
            return;
        }
    }
}

// The turn's work, once the loop has told every ready descriptor (the
// requests that came are read) and the adapter has moved: the calls that
// wait are served again, then the requests that came, the clients that
// went leave, and the answered ones are read ahead. What this made due for
// the monitors goes after it (their Deliver stage), not after the next wait.
void Server::Work(TimePoint now) {
    TakeHangUp();
    ServePending(now);
    // One request a client at a time, client after client; again when
    // clients that went freed places that others wait for. By index: a
    // client served may activate another.
    for (;;) {
        for (bool progress = true; progress;) {
            progress = false;
            for (std::size_t i = 0; i < active_.size(); ++i) {
                progress |= ProcessFrames(*active_[i], now);
            }
        }
        const std::size_t placed_before = placed_;
        RemoveDropped();
        DropReadersThatStopped(now);
        if (placed_ >= placed_before) break;  // no place freed
    }
    // A request read ahead is served at once, in the next turn, without a
    // wait (the loop waits anyway once it has gone too long without one).
    if (ReadAhead(now)) loop_.SkipWait();
    SyncClients(now);
    if (answered_any_ && after_first_answer_) {
        const std::function<void()> then = std::move(after_first_answer_);
        after_first_answer_ = nullptr;
        then();
    }
}

void Server::TakeHangUp() {
    if (hang_ups_ == nullptr || *hang_ups_ == hang_ups_seen_) return;
    hang_ups_seen_ = *hang_ups_;
    if (reopen_) reopen_();
}

void Server::OnClientReady(Client& client, IoReady ready, TimePoint now) {
    Activate(client);
    if (ready.writable) Flush(client, now);
    if (ready.readable) {
        Read(client, now);
    } else if (ready.hung_up) {
        // Gone while nothing was to be read: a pending call or an answer in
        // flight has no one left to take it.
        client.dropped = true;
    }
}

void Server::SyncClients(TimePoint now) {
    std::optional<TimePoint> due;
    const auto earlier = [&due](TimePoint at) {
        if (!due || at < *due) due = at;
    };
    std::size_t kept = 0;
    for (Client* client : active_) {
        const bool sending = client->output_sent < client->output.size();
        loop_.Change(client->fd.get(), {.read = client->WantsInput(), .write = sending});
        if (client->pending) earlier(client->pending->wait_until);
        if (client->command) earlier(client->command->wait_until);
        if (sending) earlier(client->output_since + kAnswerTakenWithin);
        if (InProgress(*client)) {
            active_[kept++] = client;
        } else {
            Rest(*client);
        }
    }
    active_.resize(kept);
    const bool room = Room();
    // When a place may be made, if it must: the first at rest may give it.
    std::optional<TimePoint> evictable;
    if (!room && !resting_.empty()) evictable = resting_.begin()->first.first;
    bool accepting = room || (evictable && *evictable <= now);
    if (!room && evictable && *evictable > now) earlier(*evictable);
    // A program waits for a place: the first in a place to give it up is due.
    if (waits_for_place_) {
        for (const auto& [key, client] : resting_) {
            if (!client->placed) continue;
            earlier(std::max(key.first, now));
            break;
        }
        waits_for_place_ = false;
    }
    if (accept_rests_until_ && now < *accept_rests_until_) {
        accepting = false;
        earlier(*accept_rests_until_);
    } else {
        accept_rests_until_.reset();
    }
    loop_.Change(listen_fd_, {.read = accepting, .write = false});
    timer_.At(due);
}

// Takes the newcomers while a place is free, or one may be made for each;
// the rest wait in the backlog.
void Server::AcceptClients(TimePoint now) {
    RemoveDropped();
    for (;;) {
        const bool room = Room();
        if (!room && Evictable(now) == nullptr) return;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                PauseAccepting(errno, now);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Log("cannot accept a client: %s", std::strerror(errno));
            }
            return;
        }
        if (accepts_short_ > 0) {
            Log("descriptors are to be had again; the listener rested %llu times for want of them",
                static_cast<unsigned long long>(accepts_short_));
            accepts_short_ = 0;
        }
        if (!room) MakeRoom(now);
        Admit(UniqueFd(fd), now);
    }
}

// Descriptors ran out: accepting again at once would find the same and
// spin, so the listener rests (SyncClients) while the clients are served.
// Said once when it starts, with the count when it ends.
void Server::PauseAccepting(int error, TimePoint now) {
    if (accepts_short_ == 0) {
        Log("cannot accept a client: %s; newcomers wait while descriptors are short",
            std::strerror(error));
    }
    ++accepts_short_;
    accept_rests_until_ = now + kAcceptRest;
}

bool Server::Room() const {
    return placed_ < client_bound_ || clients_.size() - placed_ < kReservedPlaces;
}

// Whether `client` has something in progress: a call pending, an answer on
// its way, a whole request come in, or a close to come. Such a client is
// visited every turn and never gives up its place.
bool Server::InProgress(const Client& client) {
    return client.dropped || client.Busy() ||
           client.input.Check() == wire::FrameBuffer::State::Ready;
}

// When `client`, with nothing in progress, may give up its place.
TimePoint Server::GivesPlaceAt(const Client& client) {
    if (!client.spoke) return client.connected + kNeverSpokeWithin;
    if (!client.input.empty()) return client.begun + kNeverSpokeWithin;
    return client.heard + kIdleForEviction;
}

// The client that may give up its place and has been so the longest (of
// those in programs' places, when `placed_only`), its socket holding no
// request not read yet either; none when no one may.
Server::Client* Server::Evictable(TimePoint now, bool placed_only) const {
    for (const auto& [key, client] : resting_) {
        if (key.first > now) return nullptr;
        if (placed_only && !client->placed) continue;
        if (!RequestWaits(*client)) return client;
    }
    return nullptr;
}

// `client` is visited from now on, in this turn's work and the next ones'
// until it has nothing left in progress.
void Server::Activate(Client& client) {
    if (client.active) return;
    client.active = true;
    active_.push_back(&client);
    if (client.resting) {
        client.rest_node = resting_.extract(*client.resting);
        client.resting.reset();
    }
}

// `client`, with nothing in progress, leaves the active ones: it waits in
// `resting_` until the loop finds it ready, in the order it may give up its
// place.
void Server::Rest(Client& client) {
    client.active = false;
    const RestKey key{GivesPlaceAt(client), client.serial};
    if (client.rest_node.empty()) {
        resting_.emplace(key, &client);
    } else {
        client.rest_node.key() = key;
        resting_.insert(std::move(client.rest_node));
    }
    client.resting = key;
}

// Closes the quietest client to let a new one in; false when none may go.
// It is told why first: a program between calls connects again for its next
// one, which this connection never served.
bool Server::MakeRoom(TimePoint now) {
    Client* quietest = Evictable(now);
    if (quietest == nullptr) return false;
    SendNotice(quietest->fd.get(), wire::Kind::Call, wire::Status::Evicted);
    Drop(*quietest, quietest->spoke ? "it was the quietest client when every place was taken"
                                    : "it sent no request, and every place was taken");
    RemoveDropped();
    return true;
}

// A program's place for `client`, if one is free or a client in a place
// may give up its own; else it waits for one, its request unread.
bool Server::TakePlace(Client& client, TimePoint now) {
    if (client.placed) return true;
    if (placed_ >= client_bound_) {
        Client* quietest = Evictable(now, /*placed_only=*/true);
        if (quietest == nullptr) {
            waits_for_place_ = true;
            if (!full_told_) {
                Log("all %zu places for programs are taken; newcomers wait for one", client_bound_);
                full_told_ = true;
            }
            return false;
        }
        // Its place goes to `client` at once, as it is closed.
        SendNotice(quietest->fd.get(), wire::Kind::Call, wire::Status::Evicted);
        Drop(*quietest, quietest->spoke
                            ? "it was the quietest client when a program waited for a place"
                            : "it sent no request, and a program waited for a place");
        quietest->placed = false;
        --placed_;
    }
    client.placed = true;
    ++placed_;
    return true;
}

bool Server::RequestWaits(const Client& client) {
    return client.input.Check() == wire::FrameBuffer::State::Ready || UnreadBytes(client.fd.get());
}

void Server::Admit(UniqueFd fd, TimePoint now) {
    const wire::PeerCredentials peer = wire::CredentialsOf(fd.get());
    if (!wire::TrustedPeer(peer)) {
        SendNotice(fd.get(), wire::Kind::Call, wire::Status::Refused);
        if (peer.known) {
            Log("refused a client of uid %u", static_cast<unsigned>(peer.uid));
        } else {
            Log("refused a client whose user is unknown");
        }
        return;
    }
    auto client = std::make_unique<Client>();
    client->fd = std::move(fd);
    client->pid = peer.pid;
    client->index = clients_.size();
    client->serial = next_serial_++;
    client->connected = now;
    client->heard = now;
    Client& admitted = *client;
    // In a program's place when one is free; else in a reserved one, where
    // a command or a monitor is served and a program waits for a place.
    if (placed_ < client_bound_) {
        admitted.placed = true;
        ++placed_;
    }
    clients_.push_back(std::move(client));
    Activate(admitted);
    loop_.Add(
        admitted.fd.get(), {.read = true, .write = false},
        [this, &admitted](IoReady ready, TimePoint at) { OnClientReady(admitted, ready, at); });
}

void Server::Read(Client& client, TimePoint now) {
    for (;;) {
        ssize_t count = recv(client.fd.get(), read_chunk_.data(), read_chunk_.size(), 0);
        if (count > 0) {
            if (client.input.empty()) client.begun = now;
            client.input.Append(
                std::span<const std::uint8_t>(read_chunk_.data(), static_cast<std::size_t>(count)));
            return;
        }
        if (count == 0) {
            client.peer_closed = true;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) client.dropped = true;
        return;
    }
}

// A program that calls in a loop has often sent its next request by the
// time the loop is done with the turn that answered its last: it got the
// processor when its answer went out. The clients answered this turn are
// read once more, without waiting (their sockets never block), before the
// wait that would only say so. Tells whether that brought a whole request
// (or the end of a client) to serve.
bool Server::ReadAhead(TimePoint now) {
    bool came = false;
    for (Client* client : active_) {
        if (!client->answered) continue;
        client->answered = false;
        if (!client->WantsInput()) continue;
        if (client->read_ahead_rest > 0) {
            --client->read_ahead_rest;
            continue;
        }
        Read(*client, now);
        const bool found = client->peer_closed || client->dropped ||
                           client->input.Check() != wire::FrameBuffer::State::NeedMore;
        if (!found) client->read_ahead_rest = kAnswersAfterReadAheadMissed;
        came |= found;
    }
    return came;
}

void Server::Flush(Client& client, TimePoint now) {
    while (client.output_sent < client.output.size()) {
        ssize_t count =
            send(client.fd.get(), client.output.data() + client.output_sent,
                 client.output.size() - client.output_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) client.dropped = true;
            return;
        }
        client.output_sent += static_cast<std::size_t>(count);
    }
    client.output.clear();  // its storage stays for the next answer
    client.output_sent = 0;
    client.heard = now;
}

// Serves the frame that stands whole at the front of the client's buffer,
// unless the client is waiting for a call or an answer to go out, or it is
// a program's call and no place is free for it. Tells whether it was.
bool Server::ProcessFrames(Client& client, TimePoint now) {
    if (client.dropped || client.Busy()) return false;
    switch (client.input.Check()) {
        case wire::FrameBuffer::State::NeedMore:
            if (client.peer_closed) client.dropped = true;
            return false;
        case wire::FrameBuffer::State::Malformed:
            SendNotice(client.fd.get(), wire::Kind::Call, wire::Status::BadRequest);
            Drop(client, "its request has no valid frame header");
            return false;
        case wire::FrameBuffer::State::Ready:
            break;
    }
    const wire::FrameView& frame = client.input.Front();
    const bool program =
        frame.header.kind == wire::Kind::Call || frame.header.kind == wire::Kind::Peek;
    if (program && !TakePlace(client, now)) return false;
    // Served where it stands: nothing in Handle adds to the input.
    Handle(client, frame, now);
    client.input.Pop();
    // What follows came with the last read at the latest.
    if (!client.input.empty()) client.begun = now;
    client.spoke = true;
    return true;
}

void Server::Handle(Client& client, const wire::FrameView& frame, TimePoint now) {
    switch (frame.header.kind) {
        case wire::Kind::Call: {
            if (!wire::DecodeCallRequest(frame.payload, client.request)) {
                SendNotice(client.fd.get(), wire::Kind::Call, wire::Status::BadRequest);
                Drop(client, "its call request does not decode");
                return;
            }
            client.pending = PendingCall{.state = CallState(now), .wait_until = now};
            if (ServeCall(client, now)) ServePending(now);
            return;
        }
        case wire::Kind::Peek: {
            std::optional<wire::PeekRequest> request = wire::DecodePeekRequest(frame.payload);
            if (!request) {
                SendNotice(client.fd.get(), wire::Kind::Peek, wire::Status::BadRequest);
                Drop(client, "its peek request does not decode");
                return;
            }
            Reply(client, wire::Kind::Peek, wire::Status::Ok,
                  wire::EncodePeekReply(adapter_.Peek(*request)), now);
            return;
        }
        case wire::Kind::Command: {
            std::optional<wire::CommandRequest> request = wire::DecodeCommandRequest(frame.payload);
            if (!request || !commands_) {
                SendNotice(client.fd.get(), wire::Kind::Command, wire::Status::BadRequest);
                Drop(client, "its command does not decode");
                return;
            }
            ServeCommand(client, commands_(*request, now), now);
            return;
        }
        case wire::Kind::Subscribe: {
            std::optional<wire::CommandRequest> request = wire::DecodeCommandRequest(frame.payload);
            if (!request || subscriptions_ == nullptr) {
                SendNotice(client.fd.get(), wire::Kind::Subscribe, wire::Status::BadRequest);
                Drop(client, "its subscription does not decode");
                return;
            }
            // The connection is the monitor's from now on: it leaves the
            // clients without a word (what it sent after is passed over).
            loop_.Remove(client.fd.get());
            subscriptions_->Subscribe(std::move(client.fd), request->words, now);
            client.pending.reset();
            client.dropped = true;
            return;
        }
    }
}

// Serves the client's pending call once more; tells whether it completed.
bool Server::ServeCall(Client& client, TimePoint now) {
    PendingCall& call = *client.pending;
    const wire::CallRequest& request = client.request;
    CallOutcome outcome = adapter_.Serve(request, call.state, now);
    if (outcome.reply) {
        if (observers_ != nullptr && !observers_->empty()) {
            observers_->Call({.program = request.program,
                              .pid = client.pid,
                              .request = &request,
                              .reply = &*outcome.reply,
                              .moved = outcome.moved,
                              .completed = {},
                              .waited = now - call.state.started},
                             now);
        }
        client.pending.reset();
        wire::EncodeCallReplyFrame(*outcome.reply, client.output);
        Answer(client, now);
        return true;
    }
    if (!outcome.wait_until) {
        // Neither an answer nor a time to come back: waiting could last
        // forever, so the program is told its call failed.
        client.pending.reset();
        Drop(client, "the port BIOS gave its call neither an answer nor a time to wait");
        return true;
    }
    call.wait_until = *outcome.wait_until;
    return false;
}

// Answers the command when `progress` has its answer, else keeps it
// pending for the client; tells whether it was answered.
bool Server::ServeCommand(Client& client, CommandProgress progress, TimePoint now) {
    if (!progress.reply) {
        client.command = std::move(progress);
        return false;
    }
    client.command.reset();
    Reply(client, wire::Kind::Command, wire::Status::Ok, wire::EncodeCommandReply(*progress.reply),
          now);
    return true;
}

// Every completed call may be what another pending call waits for, so the
// pending calls are served again until a pass completes none. A pending
// command is asked again with them.
void Server::ServePending(TimePoint now) {
    for (bool completed = true; completed;) {
        completed = false;
        for (std::size_t i = 0; i < active_.size(); ++i) {
            Client& client = *active_[i];
            if (!client.dropped && client.pending) completed |= ServeCall(client, now);
            if (!client.dropped && client.command) {
                const std::function<CommandProgress(TimePoint)> again =
                    std::move(client.command->again);
                completed |= ServeCommand(client, again(now), now);
            }
        }
    }
}

void Server::Reply(Client& client, wire::Kind kind, wire::Status status,
                   const std::vector<std::uint8_t>& payload, TimePoint now) {
    client.output = wire::Frame(kind, status, payload);
    Answer(client, now);
}

// Sends the frame that stands in the client's output, in one write when
// its socket takes it whole (as it does an answer to a call).
void Server::Answer(Client& client, TimePoint now) {
    client.output_sent = 0;
    client.output_since = now;
    // The clock is read around the write, apart from the turn's time: what
    // is measured is the write itself, which the turn's time cannot tell.
    const TimePoint before = Clock::now();
    Flush(client, now);
    answered_any_ = true;
    // The daemon lost the processor while it wrote (to the program it woke,
    // on a shared core): the program has likely made its next call since.
    client.answered = client.output.empty() && Clock::now() - before > kAnswerLostProcessor;
}

void Server::Drop(Client& client, const std::string& reason) {
    Log("dropped the client of pid %ld: %s", static_cast<long>(client.pid), reason.c_str());
    client.pending.reset();
    client.dropped = true;
    Activate(client);
}

void Server::RemoveDropped() {
    std::size_t kept = 0;
    for (Client* client : active_) {
        if (!client->dropped) {
            active_[kept++] = client;
            continue;
        }
        loop_.Remove(client->fd.get());
        if (client->placed) --placed_;
        // The last client takes the place of the one that goes.
        const std::size_t index = client->index;
        if (index + 1 != clients_.size()) {
            clients_[index] = std::move(clients_.back());
            clients_[index]->index = index;
        }
        clients_.pop_back();
    }
    active_.resize(kept);
    if (placed_ < client_bound_) full_told_ = false;
}

// A client whose answer its socket has not taken for long does not read
// what it asked for: its place goes to a program that does.
void Server::DropReadersThatStopped(TimePoint now) {
    bool dropped = false;
    for (Client* client : active_) {
        if (client->dropped || client->output_sent >= client->output.size()) continue;
        if (now - client->output_since < kAnswerTakenWithin) continue;
        Drop(*client, "it has not taken its answer for " +
                          std::to_string(kAnswerTakenWithin.count()) + " s");
        dropped = true;
    }
    if (dropped) RemoveDropped();
}

}  // namespace portbios
