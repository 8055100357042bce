// svc0d: the far pointer to a channel's status block (port BIOS function 0x0D).
#include "harness/harness.h"

int main() {
    REGPACK sregs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    sregs.r_ax = 0x0D00;
    sregs.r_dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X", sregs.r_ax >> 8);
    CallPortBios(sregs);
    dos::printf("\nReturn - ES : BX = %04X:%04X", sregs.r_es, sregs.r_bx);
    return 0;
}
