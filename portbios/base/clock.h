// The daemon's one clock: the steady clock, read by the server once a round
// and handed to everything it serves, so that a test can run the same code
// on a simulated time.
#pragma once

#include <chrono>

namespace portbios {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

}  // namespace portbios
