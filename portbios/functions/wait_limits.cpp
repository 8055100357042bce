#include "portbios/functions/wait_limits.h"

namespace portbios {
namespace {

// The daemon serves a waiting call again at its limit; one still kept this
// long after it is no longer waited for.
constexpr std::chrono::minutes kAbandonedAfter{1};

}  // namespace

TimePoint WaitLimits::Limit(const WaitKey& key, TimePoint first) {
    return limits_.try_emplace(key, first).first->second;
}

void WaitLimits::ForgetAbandoned(TimePoint now) {
    std::erase_if(limits_,
                  [now](const auto& entry) { return entry.second + kAbandonedAfter < now; });
}

}  // namespace portbios
