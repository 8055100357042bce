// svc0601: the driver summary (port BIOS function 0x06, AL 0x01).
#include "harness/harness.h"

int main() {
    REGPACK sregs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    sregs.r_ax = 0x0601;
    sregs.r_dx = static_cast<std::uint16_t>(dx);
    CallPortBios(sregs);
    dos::printf("\nChannels : %04X ", sregs.r_ax);
    dos::printf("\nVersion  : %04X ", sregs.r_bx);
    dos::printf("\nBoards   : %04X ", sregs.r_cx);
    dos::printf("\nDX Low   : %04X ", sregs.r_dx);
    return 0;
}
