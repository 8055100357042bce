// The daemon's trace (portbiosd --trace FILE): every call it serves and
// every event on a line, one JSON line each (trace_records.h), appended to
// the file and written whole at once, so that a reader (tail -f, jq) never
// sees half a line and nothing is lost when the daemon is killed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "portbios/serial/events.h"
#include "portbios/trace/records.h"
#include "portbios/wire/frame_io.h"

namespace portbios {

class Trace final : public EventLog {
public:
    // The trace appended to `path` (made, mode 0600, when missing), or
    // nullptr with the reason in `error`.
    static std::unique_ptr<Trace> Open(const std::string& path, std::string& error);

    // A trace written to `fd`, which it takes.
    explicit Trace(UniqueFd fd) : fd_(std::move(fd)) {}
    ~Trace() = default;

    void Call(const TracedCall& call) { Write(CallRecord(call)); }
    void Record(const LineEvent& event) override { Write(EventRecord(event, StampOf(event.time))); }
    void Session(std::string_view type, std::int64_t pid, std::string_view socket);

private:
    // One line, newline added. A write that fails is told once on stderr;
    // the daemon serves on without its trace.
    void Write(std::string line);

    UniqueFd fd_;
    bool failed_ = false;
};

}  // namespace portbios
