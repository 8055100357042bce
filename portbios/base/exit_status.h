// What portbiosd, its commands and portbios-monitor end with. The same rule
// for every one of them:
//   0  what was asked was done (a second start that finds an identical
//      daemon serving the socket included: it is served)
//   1  the daemon is absent, or it refused what was asked (a port it lacks,
//      another daemon serving the socket with other options); or something
//      the start needs could not be had (a device, the trace, the log, the
//      lock, the socket)
//   2  the command line or the configuration is wrong: an unknown option,
//      a word that names no port, a fault in a configuration file
#pragma once

namespace portbios {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace portbios
