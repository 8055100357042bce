// The monitors subscribed to the daemon (portbios-monitor): what changed on
// the adapter pushed to each, never waited for.
//
// A connection that sends a Subscribe frame leaves the clients and becomes a
// subscriber here. Each has its own bounded buffer: the rows of its ports
// that changed (the latest row of a port replaces one not yet sent, so rows
// coalesce to what the monitor takes), and the traffic and events since it
// last took some, at most `buffer_bytes`; beyond that the oldest traffic
// goes first (then the oldest events), counted, and the count is sent with
// the next frame. A subscriber's socket is written only when something is
// due and the socket takes more, and never waited on: a slow or stopped
// monitor costs the programs and the daemon nothing but its own buffer. A
// socket is in the event loop's wait only while it has not taken a whole
// frame; whether a monitor went is seen at each look (a timer of its own).
//
// Every message is made into its feed line once, and the line is shared by
// the subscribers that watch its port. Traffic and events wait for the next
// look (every kRowInterval while anyone subscribes, taken in the first turn
// once due, which the loop mostly takes anyway: kLookFold) or for the
// buffer to fill halfway, and then go out together, one frame for many
// calls; a call that changed a port's settings or modem lines sends that
// port's row (and its cable partner's) once the turn's work is done (Flush,
// in the loop's Deliver stage), with what waited before it.
//
// At each look the rows are looked at again, and only a row that differs
// from the last one sent goes out. Traffic is what the programs' calls
// moved, told by the service loop (Call, as an observer), and, found at each look, what the
// line brought into a receive buffer since the last (the channel's counters
// of characters received and sent light RD and TD, and the newest
// characters still waiting are sent as the line's traffic: no work per
// character); events are the adapter's (heard as an observer, beside the
// trace), and what a program set (settings, modem lines), found after its
// call.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "portbios/base/clock.h"
#include "portbios/base/unique_fd.h"
#include "portbios/loop/event_loop.h"
#include "portbios/serial/events.h"
#include "portbios/status/feed.h"
#include "portbios/trace/observers.h"
#include "portbios/wire/protocol.h"

namespace portbios {
class Adapter;
struct PortStatus;
}  // namespace portbios

namespace portbios::daemon {

inline constexpr std::size_t kMaxSubscribers = 8;
// What a monitor that falls behind may have waiting: enough that one held up
// for a moment (its terminal redrawn, the machine busy) loses nothing, and
// all one that stopped reading costs the daemon.
inline constexpr std::size_t kSubscriberBufferBytes = 256 * 1024;
// The rows are looked at no more often than the monitor draws them (20
// pictures a second).
inline constexpr auto kRowInterval = std::chrono::milliseconds(50);
// Once the rows are due, the look waits this long at most for a turn the
// loop takes anyway (a call, a look of the line's while it carries
// anything) and is taken in it; only then does its own timer wake the
// daemon for it.
inline constexpr auto kLookFold = std::chrono::milliseconds(10);
// A port's TD or RD lamp stays lit this long after characters moved.
inline constexpr auto kActivityShown = std::chrono::milliseconds(100);
// The most queued feed lines one block carries, in bytes: well inside what a
// frame may hold (wire::kMaxPayloadBytes), and large enough that a few blocks
// a second carry every port busy at its highest rate. Rows that changed and
// a line longer than this go whole, cut into as many frames as they take.
inline constexpr std::size_t kFeedFrameBytes = 48 * 1024;

// The name the line's own traffic goes by where a program's would stand.
inline constexpr std::string_view kLineProgram = "line";

class Subscriptions final : public Observer, public SettingsLog {
public:
    // The subscribers' sockets and looks in `loop`, which must outlive it.
    Subscriptions(Adapter& adapter, EventLoop& loop,
                  std::size_t buffer_bytes = kSubscriberBufferBytes);
    ~Subscriptions();
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;

    void Record(const LineEvent& event) override;
    // A channel's settings changed: told as an event after the call that
    // changed them, with its row.
    void SettingsChanged(const SettingsChange& change) override;

    // A program's completed call: what it moved, what it set.
    void Call(const TracedCall& call, TimePoint now) override {
        Call(call.program, *call.request, call.moved, now);
    }
    void Call(std::string_view program, const wire::CallRequest& request,
              std::span<const std::uint8_t> moved, TimePoint now) {
        Note(program, request, moved, now);
        SyncAll();
    }

    // `fd`, whose Subscribe frame named `words` (port numbers or ranges,
    // none for all), is a subscriber from now on; or it is told why not
    // (Refused) and closed.
    void Subscribe(UniqueFd fd, const std::vector<std::string>& words, TimePoint now);

    // Looks at the rows again when it is time (in any turn from then on,
    // its timer at the latest, kLookFold after): what waited is due then.
    void Advance(TimePoint now);
    std::optional<TimePoint> NextDeadline() const;

    // Writes what is due to each subscriber whose socket has nothing on its
    // way (once each turn's work is done); the rest goes when the loop finds
    // the socket takes more: a subscriber with something to send (after
    // Flush, a frame its socket has not taken whole) is in the loop's wait
    // for writing, and read to see it go.
    void Flush();

    std::size_t count() const { return subscribers_.size(); }
    // What the index'th subscriber lost so far (for the tests).
    std::uint64_t DroppedMessages(std::size_t index) const;

private:
    struct Subscriber;
    // What a port's channel told changed and the subscribers have not yet
    // heard, as kSettingsChanged and kLinesChanged bits.
    static constexpr std::uint8_t kSettingsChanged = 0x01;  // line settings, flow control
    static constexpr std::uint8_t kLinesChanged = 0x02;     // DTR, RTS
    struct PortMemory {
        std::uint8_t changed = 0;
        std::size_t receive_count = 0;
        // The channel's own counts of characters through the line, as last
        // looked at: what moved without a program's call lights TD or RD.
        bool counted = false;
        std::uint16_t received = 0;
        std::uint16_t sent = 0;
        std::uint16_t overflows = 0;
        TimePoint transmit_at{};
        TimePoint receive_at{};
        // The row as last made, and its line as the subscribers got it.
        std::optional<feed::Row> row;
        std::shared_ptr<const std::string> row_line;
    };

    bool Watched(std::uint16_t port) const;
    void Queue(std::uint16_t port, std::string line, bool traffic, std::size_t traffic_bytes);
    void LookAtRows(TimePoint now);
    void LookAtLine(const PortStatus& status, PortMemory& memory, TimePoint now);
    void TellChanges(std::uint16_t port, PortMemory& memory, const std::string& by, TimePoint now);
    void RowNow(std::uint16_t port, TimePoint now);
    void PutRow(const PortStatus& status, PortMemory& memory, TimePoint now);
    static void Hear(Subscriber& subscriber);
    void Write(Subscriber& subscriber);
    static bool SendSome(Subscriber& subscriber);
    static bool HasOutput(const Subscriber& subscriber);
    void OnSubscriberReady(Subscriber& subscriber, IoReady ready);
    void Note(std::string_view program, const wire::CallRequest& request,
              std::span<const std::uint8_t> moved, TimePoint now);
    // In the loop's wait while it has something to send, out of it else.
    void Sync(Subscriber& subscriber);
    void SyncAll();
    // The subscribers that went leave, their sockets out of the wait first.
    void Sweep();

    Adapter& adapter_;
    EventLoop& loop_;
    Timer look_;
    std::uint64_t deliver_hook_ = 0;
    std::size_t buffer_bytes_ = kSubscriberBufferBytes;
    // Queued this far, a subscriber's traffic goes before the next look.
    std::size_t flush_bytes_ = kFeedFrameBytes;
    std::vector<std::unique_ptr<Subscriber>> subscribers_;
    std::map<std::uint16_t, PortMemory> ports_;
    // Each pair's line as last made (feed::PairLine).
    std::map<std::string, std::shared_ptr<const std::string>> pair_lines_;
    TimePoint next_look_{};
};

}  // namespace portbios::daemon
