/*
 * Turns signals into a stop flag and a hang-up count, which callers read live through references.
 */
#include "portbios/daemon/signals.h"

#include <initializer_list>

namespace portbios::daemon {
namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_hang_ups = 0;

void OnStopSignal(int) {
    g_stop = 1;
}

void OnHangUp(int) {
    // A count needs no clearing: a reader compares it with the value it last saw.
    g_hang_ups = g_hang_ups + 1;
}

void Catch(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

sigset_t CatchSignals() {
    sigset_t caught;
    sigemptyset(&caught);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&caught, signal_number);
    sigset_t wait_mask;
    // Blocks before the handlers go in: a signal arriving in between stays pending instead of
    // taking the default action, which ends the process.
    sigprocmask(SIG_BLOCK, &caught, &wait_mask);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&wait_mask, signal_number);
    Catch(SIGTERM, OnStopSignal);
    Catch(SIGINT, OnStopSignal);
    Catch(SIGHUP, OnHangUp);
    return wait_mask;
}

const volatile std::sig_atomic_t& StopRequested() {
    return g_stop;
}

const volatile std::sig_atomic_t& HangUps() {
    return g_hang_ups;
}

}  // namespace portbios::daemon
