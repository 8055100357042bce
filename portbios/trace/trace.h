// The daemon's trace (portbiosd --trace FILE): every call it serves and
// every event on a line, one JSON line each (records.h).
//
// The trace never holds the daemon up: its records go through a bounded
// writer (bounded_writer.h), to a regular file or to a pipe (--trace -,
// standard output): while records wait for a pipe, its descriptor is in the
// loop given to Attach, which tells it when the pipe takes more. A reader
// that does not keep up costs records, never the daemon's time: records are
// dropped and counted, and the first record written after them is a
// "dropped" record saying how many.
//
// A served port's client that changes its settings over and over does not
// fill the trace: the first change of an interval (kSettingsInterval) is
// written at once, the rest of the interval's as one record, the latest,
// with their count, when the interval ends (or sooner, before any other
// event of that port).
//
// Every record is written whole or not at all: a file that cannot take a
// whole record (a full disk) ends on the last whole one, and the trace stops
// there, said once in the daemon's log. A reader (tail -f, jq) so never sees
// half a line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "portbios/base/bounded_writer.h"
#include "portbios/base/unique_fd.h"
#include "portbios/loop/event_loop.h"
#include "portbios/loop/writer_watch.h"
#include "portbios/serial/events.h"
#include "portbios/trace/observers.h"
#include "portbios/trace/records.h"

namespace portbios {

// What waits for a trace's reader at most.
inline constexpr std::size_t kTraceBufferBytes = 1024 * 1024;
// A port's client's settings changes within this long after one that was
// written go as one record.
inline constexpr auto kSettingsInterval = std::chrono::seconds(1);

class Trace final : public Observer {
public:
    // The trace appended to `path`, or to standard output for "-"; nullptr
    // with the reason in `error`. A path is never followed through a
    // symbolic link, must be a regular file of this user's (made, mode 0600,
    // when missing), and is opened without waiting (a FIFO there is refused,
    // not waited on).
    static std::unique_ptr<Trace> Open(const std::string& path, std::string& error);

    // A trace written to `fd`, which it takes, holding at most
    // `buffer_bytes` for its reader.
    explicit Trace(UniqueFd fd, std::size_t buffer_bytes = kTraceBufferBytes);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Records that wait for the reader are written when `loop` finds its
    // descriptor takes more; without a loop, only when the next comes.
    void Attach(EventLoop& loop);
    void Detach();

    void Call(const TracedCall& call) { Write(CallRecord(call)); }
    // Stamped here with `now`: only the trace needs the wall clock's time.
    void Call(const TracedCall& call, TimePoint now) override {
        TracedCall stamped = call;
        stamped.completed = StampOf(now);
        Call(stamped);
    }
    void Record(const LineEvent& event) override;
    void Session(std::string_view type, std::int64_t pid, std::string_view socket);

    // Opens the trace's path again (after a log rotation moved or removed
    // the file), going on in the new file with what still waits; the trace
    // also resumes there if it had stopped. False, with the reason in
    // `error`, when it cannot: the trace then goes on as it was. A trace on
    // standard output stays there.
    bool Reopen(std::string& error);

    // Before the daemon ends: what still waits gets up to `limit_ms` to go.
    void Finish(int limit_ms);

    std::uint64_t dropped() const { return writer_.dropped(); }
    std::size_t waiting() const { return writer_.waiting(); }
    bool stopped() const { return writer_.stopped(); }

private:
    // A port's settings changes since the one last written.
    struct HeldSettings {
        TimePoint until{};  // the end of the interval
        std::uint64_t count = 0;
        LineEvent latest;
    };

    void Write(const std::string& record);
    void WriteHeld(HeldSettings& held);
    // The held records whose interval ended by `now` are written.
    void EndIntervals(TimePoint now);
    void ArmSettingsTimer();

    // By where they happened: a port, or a pair's end.
    using Where = std::tuple<std::string, char, std::uint16_t>;
    static Where WhereOf(const LineEvent& event) { return {event.pair, event.end, event.port}; }
    std::map<Where, HeldSettings> settings_;
    std::unique_ptr<Timer> settings_timer_;  // while attached to a loop

    std::string path_;  // absolute; empty on standard output
    BoundedWriter writer_;
    WriterWatch watch_{writer_};  // in the loop's wait while records wait
};

}  // namespace portbios
