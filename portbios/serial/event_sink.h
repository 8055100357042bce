// Where the channels tell what happens on their lines (events.h), stamped
// with the time the adapter has reached: the adapter moves `now` along as it
// replays its lines, so that an event carries the moment it happened, not the
// moment it was looked at.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "portbios/serial/events.h"

namespace portbios {

struct LineEventSink {
    EventLog* log = nullptr;
    std::chrono::steady_clock::time_point now{};

    void Tell(std::uint16_t port, LineEventKind kind, std::string detail) const {
        if (log == nullptr) return;
        log->Record({.time = now, .port = port, .kind = kind, .detail = std::move(detail)});
    }
};

}  // namespace portbios
