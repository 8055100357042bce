// What came of an operation that a far end may have to answer first: a
// device's change of the line, a channel's change that its device asked for.
#pragma once

#include <cstdint>

namespace portbios {

enum class Outcome : std::uint8_t {
    Done,
    Failed,
    // Asked of the far end, not answered yet: how it ended is told later
    // (a device tells the channel through DeviceClient::ChangeAnswered, by
    // its NextDeadline at the latest).
    Pending,
};

constexpr Outcome OutcomeOf(bool done) {
    return done ? Outcome::Done : Outcome::Failed;
}

}  // namespace portbios
