// What portbiosd ends with.
#pragma once

namespace portbios::daemon {

inline constexpr int kExitOk = 0;
// A device, the trace, the lock or the socket could not be had.
inline constexpr int kExitFailure = 1;
// A bad command line or a fault in the configuration.
inline constexpr int kExitUsage = 2;

}  // namespace portbios::daemon
