/*
 * Both functions only edit the termios they are given, and PutFlow has to run after MakeRaw,
 * because cfmakeraw clears IXON.
 */
#include "portbios/devices/tty/tty_termios.h"

#include <cstdlib>

#include "portbios/serial/register_bits.h"

namespace portbios {

void MakeRaw(termios& settings) {
    cfmakeraw(&settings);
    // Left set, IGNBRK or IGNPAR would drop breaks or bad characters before PARMRK could mark
    // them.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | IXANY);
    settings.c_iflag |= PARMRK;
    settings.c_cflag |= CLOCAL | CREAD;
    // With both 0, a read returns at once, giving 0 bytes when nothing waits.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
}

void PutFlow(termios& settings, const FlowControl& flow) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if ((flow.software & software_flow::kTransmit) != 0) settings.c_iflag |= IXON;
    settings.c_cc[VSTART] = flow.xon;
    settings.c_cc[VSTOP] = flow.xoff;
    if ((flow.hardware & hardware_flow::kTransmitCts) != 0) {
        settings.c_cflag |= CRTSCTS;
    } else {
        settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
}

}  // namespace portbios
