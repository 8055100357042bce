// The signals the daemon catches. SIGTERM and SIGINT end it; SIGHUP (what
// log rotation sends) has it reopen its trace and go on. Their handlers only
// set flags that the service loop reads, and they are let through only while
// the loop waits, so that none is missed.
#pragma once

#include <csignal>

namespace portbios::daemon {

// Blocks the signals above and catches them from now on; gives the signal
// mask to wait with, which lets them through.
sigset_t CatchSignals();

// Set once a stop signal has arrived.
const volatile std::sig_atomic_t& StopRequested();

// Counts the hang-ups that have arrived.
const volatile std::sig_atomic_t& HangUps();

}  // namespace portbios::daemon
