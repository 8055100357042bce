/*
 * Formats a time point as UTC text: the time is split into whole seconds for gmtime_r and strftime
 * and the milliseconds they cannot carry.
 */
#include "portbios/base/utc_time.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace portbios {

std::string Iso8601Utc(std::chrono::system_clock::time_point time) {
    const auto since_epoch_ms =
        std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Rounds down before 1970 too, so the milliseconds stay in 0 to 999: -1 ms gives second -1 and
    // 999, shown as 23:59:59.999.
    const std::int64_t seconds =
        since_epoch_ms >= 0 ? since_epoch_ms / 1000 : (since_epoch_ms - 999) / 1000;
    const std::int64_t milliseconds = since_epoch_ms - seconds * 1000;
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(milliseconds));
    return std::string(text, length) + fraction;
}

}  // namespace portbios
