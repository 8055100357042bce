/*
 * Passes each record through Write into a bounded writer and keeps the loop's watch in step with
 * what waits there. Only client settings changes are held back: Record opens an interval for each
 * place they happen at, and what it holds is written by the timer, by a later event at that place,
 * or by Finish. The timer exists only while a loop is attached. Finish has to run before
 * destruction if held changes are to be kept, as the destructor only detaches.
 */
#include "portbios/trace/trace.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "portbios/base/log.h"
#include "portbios/base/private_file.h"

namespace portbios {
namespace {

std::string Refused(const std::string& path, const std::string& why) {
    return "cannot open the trace " + path + ": " + why;
}

// The file at `path`, by the rules of Open.
UniqueFd OpenTraceFile(const std::string& path, std::string& error) {
    std::string why;
    UniqueFd fd = OpenPrivateFile(path, why);
    if (!fd.valid()) error = Refused(path, why);
    return fd;
}

}  // namespace

std::unique_ptr<Trace> Trace::Open(const std::string& path, std::string& error) {
    // This branch leaves path_ empty, which is how Reopen knows that there is no file to open
    // again.
    if (path == "-") {
        std::string why;
        UniqueFd fd = OwnWriterOnto(STDOUT_FILENO, why);
        if (!fd.valid()) {
            error = Refused("on standard output", why);
            return nullptr;
        }
        return std::make_unique<Trace>(std::move(fd));
    }
    // The daemon leaves this directory when it detaches; the path is to
    // mean the same file when the trace is opened again.
    std::string absolute = path;
    if (absolute.front() != '/') {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            error = Refused(path,
                            std::string("the current folder is unknown: ") + std::strerror(errno));
            return nullptr;
        }
        absolute = std::string(here) + "/" + path;
    }
    UniqueFd fd = OpenTraceFile(absolute, error);
    if (!fd.valid()) return nullptr;
    auto trace = std::make_unique<Trace>(std::move(fd));
    trace->path_ = std::move(absolute);
    return trace;
}

Trace::Trace(UniqueFd fd, std::size_t buffer_bytes)
    : writer_(
          std::move(fd), buffer_bytes,
          [](std::uint64_t dropped) {
              return DroppedRecord(dropped, StampOf(std::chrono::steady_clock::now()));
          },
          [](const std::string& reason) { Log("the trace stops here: %s", reason.c_str()); }) {}

Trace::~Trace() {
    Detach();
}

void Trace::Attach(EventLoop& loop) {
    watch_.Attach(loop);
    settings_timer_ = std::make_unique<Timer>(loop, [this](TimePoint now) { EndIntervals(now); });
    // Intervals may have been opened before there was a loop; this gives them their timer.
    ArmSettingsTimer();
}

void Trace::Detach() {
    watch_.Detach();
    settings_timer_.reset();
}

void Trace::Record(const LineEvent& event) {
    const auto held = settings_.find(WhereOf(event));
    if (event.kind != LineEventKind::ClientSettings) {
        // What the port's client set comes before what happened after it.
        if (held != settings_.end()) WriteHeld(held->second);
        Write(EventRecord(event, StampOf(event.time)));
        return;
    }
    // Take changes at 0, 0.3 and 0.7 s: the first is written and sets `until` to 1 s, the others
    // raise the count to 2 and leave the one at 0.7 s as the latest. A change at exactly 1 s is
    // outside the interval and opens the next.
    if (held != settings_.end() && event.time < held->second.until) {
        held->second.latest = event;
        held->second.count += 1;
        ArmSettingsTimer();
        return;
    }
    if (held != settings_.end()) WriteHeld(held->second);
    settings_[WhereOf(event)] = {.until = event.time + kSettingsInterval, .count = 0, .latest = {}};
    Write(EventRecord(event, StampOf(event.time)));
    ArmSettingsTimer();
}

void Trace::WriteHeld(HeldSettings& held) {
    // Nothing followed the change that opened the interval, and that one is already written.
    if (held.count == 0) return;
    Write(EventRecord(held.latest, StampOf(held.latest.time), held.count));
    // The interval itself stays open: when another kind of event has forced the held record out,
    // further changes before `until` are counted from zero again.
    held.count = 0;
}

void Trace::EndIntervals(TimePoint now) {
    for (auto it = settings_.begin(); it != settings_.end();) {
        if (it->second.until > now) {
            ++it;
            continue;
        }
        WriteHeld(it->second);
        it = settings_.erase(it);
    }
    ArmSettingsTimer();
}

void Trace::ArmSettingsTimer() {
    // Without a loop there is no timer, and held changes wait for the next event at their place or
    // for Finish.
    if (settings_timer_ == nullptr) return;
    // One timer serves all places, so it is set for the earliest end; EndIntervals sets it anew
    // for those that remain.
    std::optional<TimePoint> next;
    for (const auto& [port, held] : settings_) {
        if (!next || held.until < *next) next = held.until;
    }
    settings_timer_->At(next);
}

void Trace::Write(const std::string& record) {
    writer_.Write(record);
    watch_.Sync();
}

bool Trace::Reopen(std::string& error) {
    if (path_.empty()) return true;
    // The new file is opened before the writer is touched, so that a failure leaves the old
    // descriptor in use.
    UniqueFd fd = OpenTraceFile(path_, error);
    if (!fd.valid()) return false;
    writer_.Take(std::move(fd));
    watch_.Sync();
    return true;
}

void Trace::Session(std::string_view type, std::int64_t pid, std::string_view socket) {
    Write(SessionRecord(type, pid, socket, StampOf(std::chrono::steady_clock::now())));
}

void Trace::Finish(int limit_ms) {
    // Held changes enter the writer before its last wait, or they would be lost. They go in the
    // map's order of places, not in order of time.
    for (auto& [port, held] : settings_) WriteHeld(held);
    settings_.clear();
    settings_timer_.reset();
    watch_.Detach();
    writer_.Finish(limit_ms);
}

}  // namespace portbios
