// Where the channels tell what happens on their lines, and the changes of
// their settings (events.h). Each is told with the moment it happened, given
// by whoever saw it happen: the device that read it, the simulated line at
// the character's moment, the call that did it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "portbios/base/clock.h"
#include "portbios/serial/events.h"

namespace portbios {

struct LineEventSink {
    EventLog* log = nullptr;
    // The sink of one end of a pair (events.h): its events are the pair's.
    std::string pair{};
    char end = '\0';

    void Tell(std::uint16_t port, LineEventKind kind, TimePoint at, std::string detail) const {
        if (log == nullptr) return;
        log->Record({.time = at,
                     .port = port,
                     .kind = kind,
                     .detail = std::move(detail),
                     .pair = pair,
                     .end = end});
    }
};

struct SettingsSink {
    SettingsLog* log = nullptr;

    void Tell(std::uint16_t port, ChannelSetting what, TimePoint at) const {
        if (log == nullptr) return;
        log->SettingsChanged({.time = at, .port = port, .what = what});
    }
};

}  // namespace portbios
