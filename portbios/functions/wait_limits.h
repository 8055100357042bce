// The limits of calls that wait.
//
// A call that waits (a receive with time-out, a drain) is served again and
// again until it completes. Its limit is set from the channel as it stood
// when the call was first served, and must not move as the channel changes
// meanwhile: this keeps it from the first serve until the call completes.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "portbios/base/clock.h"

namespace portbios {

// A call, as the daemon serves it again: the same start, program and
// registers.
struct WaitKey {
    TimePoint started;
    std::string program;
    std::uint16_t ax = 0;
    std::uint16_t dx = 0;

    auto operator<=>(const WaitKey&) const = default;
};

class WaitLimits {
public:
    // The limit kept for `key`; `first` when the call has none yet.
    TimePoint Limit(const WaitKey& key, TimePoint first);
    void Forget(const WaitKey& key) { limits_.erase(key); }
    // Drops the limits of calls that were never served again after their
    // limit had long passed: their programs went away while they waited.
    void ForgetAbandoned(TimePoint now);
    std::size_t size() const { return limits_.size(); }

private:
    std::map<WaitKey, TimePoint> limits_;
};

}  // namespace portbios
