// The tests' one bounded wait for a state that nothing announces: a count
// the daemon keeps, a file that grows, what another process holds.
#pragma once

#include <chrono>
#include <functional>

#include "tests/support/process.h"

namespace rig {

// How long Eventually lets pass between two looks: short against the waits
// it serves (most states arrive within milliseconds), long enough that a
// look that costs a call to the daemon or a read of /proc takes no core.
inline constexpr std::chrono::milliseconds kLookInterval{2};

// True as soon as `holds()` is true; false once `bound` has passed without
// it. `holds` is asked at once, then every `interval`, and it may do what a
// look needs (serve a descriptor, call the daemon, remember what it saw).
bool Eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds bound = std::chrono::milliseconds(kWaitBoundMs),
                std::chrono::milliseconds interval = kLookInterval);

}  // namespace rig
