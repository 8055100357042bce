// The wall clock as the trace and the monitor write it: UTC to the
// millisecond, "2025-01-31T09:30:12.345Z".
#pragma once

#include <chrono>
#include <string>

namespace portbios {

std::string Iso8601Utc(std::chrono::system_clock::time_point time);

}  // namespace portbios
