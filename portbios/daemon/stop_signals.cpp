/*
 * Turns SIGTERM and SIGINT into one process-wide flag, read live through a reference.
 */
#include "portbios/daemon/stop_signals.h"

namespace portbios::daemon {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
    // Nothing here clears the flag, so repeated signals change nothing.
    g_stop = 1;
}

}  // namespace

sigset_t CatchStopSignals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigset_t wait_mask;
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    // Starts from the mask in force before, so whatever else was blocked stays blocked while
    // waiting.
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return wait_mask;
}

const volatile std::sig_atomic_t& StopRequested() {
    return g_stop;
}

}  // namespace portbios::daemon
