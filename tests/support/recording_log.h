// An event log that keeps what the adapter tells it, in order, for a test
// to look at.
#pragma once

#include <vector>

#include "portbios/serial/events.h"

namespace rig {

class RecordingLog final : public portbios::EventLog {
public:
    void Record(const portbios::LineEvent& event) override { events.push_back(event); }

    std::vector<portbios::LineEvent> events;
};

}  // namespace rig
