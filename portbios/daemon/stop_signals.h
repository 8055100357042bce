// SIGTERM and SIGINT end the daemon: they set a flag the service loop reads,
// and are let through only while the loop waits, so that none is missed.
#pragma once

#include <csignal>

namespace portbios::daemon {

// Blocks the stop signals and catches them from now on; gives the signal
// mask to wait with, which lets them through.
sigset_t CatchStopSignals();

// Set once a stop signal has arrived.
const volatile std::sig_atomic_t& StopRequested();

}  // namespace portbios::daemon
