#include "portbios/daemon/subscriptions.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "portbios/adapter/adapter.h"
#include "portbios/adapter/port_status.h"
#include "portbios/channel/channel.h"
#include "portbios/config/values.h"
#include "portbios/status/feed.h"
#include "portbios/trace/records.h"

namespace portbios::daemon {
namespace {

feed::Stamp FeedStamp(TimePoint at) {
    const TraceStamp stamp = StampOf(at);
    return {
        .wall_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(stamp.wall.time_since_epoch())
                .count(),
        .mono_us =
            std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count()};
}

std::string LinesText(const ModemOutputs& outputs) {
    return std::string("DTR ") + (outputs.dtr ? "on" : "off") + " RTS " +
           (outputs.rts ? "on" : "off");
}

}  // namespace

using SharedLine = std::shared_ptr<const std::string>;

struct QueuedLine {
    SharedLine line;  // shared by every subscriber it is queued for
    bool traffic = false;
    std::size_t traffic_bytes = 0;
};

struct Subscriptions::Subscriber {
    UniqueFd fd;
    std::vector<std::uint16_t> ports;          // empty: all
    std::map<std::uint16_t, SharedLine> rows;  // rows that changed, not yet sent
    std::map<std::string, SharedLine> pairs;   // pairs' lines likewise (watching all)
    std::deque<QueuedLine> queue;
    std::size_t queued_bytes = 0;
    std::uint64_t dropped_messages = 0;
    std::uint64_t dropped_bytes = 0;
    std::uint64_t dropped_told = 0;
    bool due = false;                   // what is queued goes now
    std::vector<std::uint8_t> output;   // the frames on their way
    std::vector<std::uint8_t> payload;  // the lines of the frames, before they are cut
    std::size_t output_sent = 0;
    bool gone = false;
    bool watched = false;  // in the loop's wait

    bool Watches(std::uint16_t port) const {
        return ports.empty() || std::find(ports.begin(), ports.end(), port) != ports.end();
    }
    bool Sending() const { return output_sent < output.size(); }
};

Subscriptions::Subscriptions(Adapter& adapter, EventLoop& loop, std::size_t buffer_bytes)
    : adapter_(adapter),
      loop_(loop),
      look_(loop, [this](TimePoint now) { Advance(now); }),
      buffer_bytes_(buffer_bytes),
      flush_bytes_(std::min(kFeedFrameBytes, std::max<std::size_t>(buffer_bytes / 2, 1))) {
    adapter_.SetSettingsLog(this);
    // Every turn, after the work: the look if it is due (the turn was
    // coming anyway), then what is due goes.
    deliver_hook_ = loop_.AddHook(TurnStage::Deliver, [this](TimePoint now) {
        Advance(now);
        Flush();
    });
}

Subscriptions::~Subscriptions() {
    adapter_.SetSettingsLog(nullptr);
    loop_.RemoveHook(deliver_hook_);
    for (auto& subscriber : subscribers_) {
        if (subscriber->watched) loop_.Remove(subscriber->fd.get());
    }
}

void Subscriptions::Record(const LineEvent& event) {
    // A pair's events are no port's.
    if (!event.pair.empty() || !Watched(event.port)) return;
    Queue(event.port,
          feed::Encode(feed::Event{.port = event.port,
                                   .at = FeedStamp(event.time),
                                   .kind = LineEventName(event.kind),
                                   .detail = event.detail}),
          false, 0);
    SyncAll();
}

void Subscriptions::SettingsChanged(const SettingsChange& change) {
    if (subscribers_.empty()) return;
    PortMemory& memory = ports_[change.port];
    memory.changed |= change.what == ChannelSetting::Outputs ? kLinesChanged : kSettingsChanged;
}

void Subscriptions::SyncAll() {
    for (auto& subscriber : subscribers_) Sync(*subscriber);
}

void Subscriptions::Note(std::string_view program, const wire::CallRequest& request,
                         std::span<const std::uint8_t> moved, TimePoint now) {
    if (subscribers_.empty()) return;
    const std::uint16_t port = request.regs.dx;
    if (adapter_.FindChannel(port) == nullptr) return;
    PortMemory& memory = ports_[port];
    const FunctionEntry* function = adapter_.Function(request);
    const Traffic traffic = function != nullptr ? function->traffic : Traffic::None;
    const bool sends = traffic == Traffic::Sends;
    if (!moved.empty() && traffic != Traffic::None) {
        (sends ? memory.transmit_at : memory.receive_at) = now;
        if (Watched(port)) {
            Queue(port,
                  feed::EncodeTraffic(port,
                                      sends ? feed::Direction::Transmit : feed::Direction::Receive,
                                      FeedStamp(now), program, moved),
                  true, moved.size());
        }
    }
    if (memory.changed == 0) return;
    TellChanges(port, memory, " by " + std::string(program), now);
    // The lamps follow the call at once: the port's row, and its partner's
    // (whose inputs its lines are), go at the end of this pass.
    if (const std::optional<PortStatus> status = StatusOf(adapter_, port)) {
        PutRow(*status, memory, now);
        if (status->peer) RowNow(*status->peer, now);
    }
}

// What the channel told of its settings, as events: "settings" for the line
// settings or flow control, "lines" for DTR and RTS; `by` names who set them.
void Subscriptions::TellChanges(std::uint16_t port, PortMemory& memory, const std::string& by,
                                TimePoint now) {
    const Channel* channel = adapter_.FindChannel(port);
    const std::uint8_t changed = std::exchange(memory.changed, 0);
    if (channel == nullptr || !Watched(port)) return;
    if ((changed & kSettingsChanged) != 0) {
        Queue(port,
              feed::Encode(feed::Event{.port = port,
                                       .at = FeedStamp(now),
                                       .kind = "settings",
                                       .detail = SettingsText(channel->line_settings()) + by}),
              false, 0);
    }
    if ((changed & kLinesChanged) != 0) {
        Queue(port,
              feed::Encode(feed::Event{.port = port,
                                       .at = FeedStamp(now),
                                       .kind = "lines",
                                       .detail = LinesText(channel->modem_outputs()) + by}),
              false, 0);
    }
}

bool Subscriptions::Watched(std::uint16_t port) const {
    return std::any_of(subscribers_.begin(), subscribers_.end(),
                       [port](const auto& s) { return s->Watches(port); });
}

void Subscriptions::Queue(std::uint16_t port, std::string line, bool traffic,
                          std::size_t traffic_bytes) {
    const auto shared = std::make_shared<const std::string>(std::move(line));
    for (auto& subscriber : subscribers_) {
        if (!subscriber->Watches(port)) continue;
        subscriber->queued_bytes += shared->size();
        subscriber->queue.push_back(
            {.line = shared, .traffic = traffic, .traffic_bytes = traffic_bytes});
        if (subscriber->queued_bytes >= flush_bytes_) subscriber->due = true;
        // Over its bound: the oldest traffic goes first, then the oldest
        // events; the newest message always stays.
        while (subscriber->queued_bytes > buffer_bytes_ && subscriber->queue.size() > 1) {
            auto victim = std::find_if(subscriber->queue.begin(), subscriber->queue.end() - 1,
                                       [](const QueuedLine& m) { return m.traffic; });
            if (victim == subscriber->queue.end() - 1) victim = subscriber->queue.begin();
            subscriber->queued_bytes -= victim->line->size();
            subscriber->dropped_messages += 1;
            subscriber->dropped_bytes += victim->traffic_bytes;
            subscriber->queue.erase(victim);
        }
    }
}

void Subscriptions::Subscribe(UniqueFd fd, const std::vector<std::string>& words, TimePoint now) {
    const auto refuse = [&fd](const std::string& why) {
        const std::vector<std::uint8_t> frame =
            wire::Frame(wire::Kind::Subscribe, wire::Status::Refused,
                        wire::EncodeCommandReply({.ok = false, .text = why}));
        [[maybe_unused]] ssize_t ignored =
            send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    auto subscriber = std::make_unique<Subscriber>();
    for (const std::string& word : words) {
        const std::optional<std::vector<std::uint16_t>> named = ParsePortList(word);
        if (!named) return refuse("'" + word + "' is no port number or range");
        for (std::uint16_t port : *named) {
            if (adapter_.FindChannel(port) == nullptr) {
                return refuse("the adapter has no port " + std::to_string(port));
            }
            subscriber->ports.push_back(port);
        }
    }
    if (subscribers_.size() >= kMaxSubscribers) {
        return refuse(std::to_string(kMaxSubscribers) + " monitors watch already");
    }
    // The line's counts are looked at afresh when the first comes: what
    // moved while nobody watched is no traffic.
    if (subscribers_.empty()) {
        for (auto& [port, memory] : ports_) memory.counted = false;
    }
    subscriber->fd = std::move(fd);
    subscribers_.push_back(std::move(subscriber));
    // Its first frame holds every row it watches.
    LookAtRows(now);
    Subscriber& newcomer = *subscribers_.back();
    for (const auto& [port, memory] : ports_) {
        if (memory.row_line != nullptr && newcomer.Watches(port)) {
            newcomer.rows[port] = memory.row_line;
        }
    }
    if (newcomer.ports.empty()) newcomer.pairs = pair_lines_;
    look_.At(NextDeadline());
    SyncAll();
}

void Subscriptions::Advance(TimePoint now) {
    if (subscribers_.empty() || now < next_look_) return;
    for (auto& subscriber : subscribers_) Hear(*subscriber);
    Sweep();
    LookAtRows(now);
    look_.At(NextDeadline());
    SyncAll();
}

void Subscriptions::Sweep() {
    for (auto& subscriber : subscribers_) {
        if (subscriber->gone && subscriber->watched) loop_.Remove(subscriber->fd.get());
    }
    std::erase_if(subscribers_, [](const auto& s) { return s->gone; });
    look_.At(NextDeadline());
}

void Subscriptions::Sync(Subscriber& subscriber) {
    const bool wanted = !subscriber.gone && HasOutput(subscriber);
    if (wanted == subscriber.watched) return;
    subscriber.watched = wanted;
    if (!wanted) {
        loop_.Remove(subscriber.fd.get());
        return;
    }
    loop_.Add(
        subscriber.fd.get(), {.read = true, .write = true},
        [this, &subscriber](IoReady ready, TimePoint) { OnSubscriberReady(subscriber, ready); });
}

void Subscriptions::LookAtRows(TimePoint now) {
    next_look_ = now + kRowInterval;
    for (const PortStatus& status : StatusOf(adapter_)) {
        PortMemory& memory = ports_[status.port];
        if (status.receive_count > memory.receive_count) memory.receive_at = now;
        memory.receive_count = status.receive_count;
        LookAtLine(status, memory, now);
        // Changed by no program's call (a reset the daemon was asked for).
        if (memory.changed != 0) TellChanges(status.port, memory, "", now);
        PutRow(status, memory, now);
    }
    // A pair is no port: a monitor that watches every port sees it too.
    for (const PairStatus& pair : PairStatusOf(adapter_)) {
        std::string line =
            feed::Encode(feed::PairLine{.name = pair.name, .text = PairSummary(pair)});
        SharedLine& known = pair_lines_[pair.name];
        if (known != nullptr && *known == line) continue;
        known = std::make_shared<const std::string>(std::move(line));
        for (auto& subscriber : subscribers_) {
            if (subscriber->ports.empty()) subscriber->pairs[pair.name] = known;
        }
    }
    // What waited for this look goes now.
    for (auto& subscriber : subscribers_) subscriber->due = true;
}

void Subscriptions::RowNow(std::uint16_t port, TimePoint now) {
    if (const std::optional<PortStatus> status = StatusOf(adapter_, port)) {
        PutRow(*status, ports_[port], now);
    }
}

// The port's row as it stands, made into its line and given to the
// subscribers that watch it only when it differs from the last.
void Subscriptions::PutRow(const PortStatus& status, PortMemory& memory, TimePoint now) {
    const auto lately = [now](TimePoint at) {
        return at != TimePoint{} && now - at < kActivityShown;
    };
    feed::Row row{.status = status,
                  .transmit_active = status.transmit_count > 0 || lately(memory.transmit_at),
                  .receive_active = lately(memory.receive_at)};
    if (memory.row == row) return;
    memory.row_line = std::make_shared<const std::string>(feed::Encode(row));
    memory.row = std::move(row);
    for (auto& subscriber : subscribers_) {
        if (subscriber->Watches(status.port)) subscriber->rows[status.port] = memory.row_line;
    }
}

// What moved on the line since the last look, by the channel's counters:
// characters sent light TD, characters received light RD, and those of them
// stored and still waiting go out as the line's traffic. A counter that went
// back was cleared (0xF4's reader, a reset): what it counts since is new.
void Subscriptions::LookAtLine(const PortStatus& status, PortMemory& memory, TimePoint now) {
    const auto counter = [&status](Counter which) {
        return status.counters[static_cast<std::size_t>(which)];
    };
    const std::uint16_t received = counter(Counter::Received);
    const std::uint16_t sent = counter(Counter::Sent);
    const std::uint16_t overflows = counter(Counter::ReceiveOverflows);
    const auto since = [](std::uint16_t now_count, std::uint16_t before) -> std::size_t {
        return now_count >= before ? now_count - before : now_count;
    };
    const bool counted = memory.counted;
    const std::size_t arrived = counted ? since(received, memory.received) : 0;
    const std::size_t lost = counted ? since(overflows, memory.overflows) : 0;
    if (counted && sent != memory.sent) memory.transmit_at = now;
    memory.counted = true;
    memory.received = received;
    memory.sent = sent;
    memory.overflows = overflows;
    if (arrived == 0) return;
    memory.receive_at = now;
    const std::size_t stored = std::min(arrived > lost ? arrived - lost : 0, status.receive_count);
    const Channel* channel = adapter_.FindChannel(status.port);
    if (stored == 0 || channel == nullptr) return;
    std::vector<std::uint8_t> bytes(stored);
    bytes.resize(channel->PeekNewestReceived(bytes));
    Queue(status.port,
          feed::Encode(feed::Traffic{.port = status.port,
                                     .direction = feed::Direction::Receive,
                                     .at = FeedStamp(now),
                                     .program = std::string(kLineProgram),
                                     .bytes = std::move(bytes)}),
          true, stored);
}

std::optional<TimePoint> Subscriptions::NextDeadline() const {
    if (subscribers_.empty()) return std::nullopt;
    return next_look_ + kLookFold;
}

// Rows go as soon as they change; the queue when it is due.
bool Subscriptions::HasOutput(const Subscriber& s) {
    return s.Sending() || !s.rows.empty() || !s.pairs.empty() ||
           (s.due && (!s.queue.empty() || s.dropped_told != s.dropped_messages));
}

void Subscriptions::Flush() {
    for (auto& subscriber : subscribers_) {
        // One on its way waits for its socket to take more (the loop): a
        // stopped monitor is not tried again on every pass.
        if (!subscriber->Sending() && HasOutput(*subscriber)) Write(*subscriber);
        // Only a subscriber with something to send is waited on; after
        // this, one whose socket took not all of a frame. The others cost
        // the loop's waits nothing, and whether they went is seen at each
        // look.
        Sync(*subscriber);
    }
    Sweep();
}

// A monitor sends nothing after its subscription: what comes is passed
// over, and the end of its stream is its going.
void Subscriptions::Hear(Subscriber& subscriber) {
    std::uint8_t scrap[512];
    const ssize_t count = recv(subscriber.fd.get(), scrap, sizeof scrap, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        subscriber.gone = true;
    }
}

void Subscriptions::OnSubscriberReady(Subscriber& subscriber, IoReady ready) {
    if (ready.readable || ready.hung_up) Hear(subscriber);
    if (ready.writable && !subscriber.gone) Write(subscriber);
    if (subscriber.gone) {
        Sweep();
        return;
    }
    Sync(subscriber);
}

// Sends what the socket takes now: the frame on its way, then new ones, each
// made of the changed rows, the dropped count if it grew, and the oldest
// queued lines up to kFeedFrameBytes; until nothing is left (then nothing
// is due) or the socket takes no more.
void Subscriptions::Write(Subscriber& s) {
    while (!s.gone) {
        if (s.Sending()) {
            if (!SendSome(s)) return;
            continue;
        }
        // The frame's lines, copied once into it.
        std::vector<SharedLine> lines;
        std::size_t bytes = 0;
        const auto take = [&lines, &bytes](SharedLine line) {
            bytes += line->size();
            lines.push_back(std::move(line));
        };
        for (auto& [port, line] : s.rows) take(std::move(line));
        s.rows.clear();
        for (auto& [name, line] : s.pairs) take(std::move(line));
        s.pairs.clear();
        if (s.dropped_told != s.dropped_messages) {
            take(std::make_shared<const std::string>(feed::Encode(
                feed::Dropped{.messages = s.dropped_messages, .bytes = s.dropped_bytes})));
            s.dropped_told = s.dropped_messages;
        }
        // A line longer than a frame goes alone.
        while (!s.queue.empty() &&
               (bytes == 0 || bytes + s.queue.front().line->size() <= kFeedFrameBytes)) {
            s.queued_bytes -= s.queue.front().line->size();
            take(std::move(s.queue.front().line));
            s.queue.pop_front();
        }
        if (lines.empty()) {
            s.due = false;
            return;
        }
        // The lines in one payload, sent as one frame or, past what a frame
        // holds (every row of a large adapter, a long block), in pieces.
        s.payload.clear();
        s.payload.reserve(bytes);  // the last payload's room kept
        for (const SharedLine& line : lines)
            s.payload.insert(s.payload.end(), line->begin(), line->end());
        wire::FramesInto(s.output, wire::Kind::Subscribe, wire::Status::Ok, s.payload);
        s.output_sent = 0;
    }
}

// Sends what the socket takes of the frame on its way; true once it has
// gone whole.
bool Subscriptions::SendSome(Subscriber& s) {
    while (s.output_sent < s.output.size()) {
        const ssize_t count = send(s.fd.get(), s.output.data() + s.output_sent,
                                   s.output.size() - s.output_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) s.gone = true;
            return false;
        }
        s.output_sent += static_cast<std::size_t>(count);
    }
    s.output.clear();
    s.output_sent = 0;
    return true;
}

std::uint64_t Subscriptions::DroppedMessages(std::size_t index) const {
    return index < subscribers_.size() ? subscribers_[index]->dropped_messages : 0;
}

}  // namespace portbios::daemon
