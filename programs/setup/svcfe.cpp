// svcfe: receive and transmit XON/XOFF pacing (port BIOS function 0xFE), in
// the top two bits of AL. A key outside the menu passes its own code in AL.
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.h.ah = 0xFE;
    dos::printf("\nEnter Pacing : ");
    dos::printf("\nA) None   B) Rx XONXOFF  C) Tx XONXOFF  D) Rx & Tx XONXOFF ");

    const int key = GetKeyUpper();
    if (key == 'A') {
        regs.h.al = 0x00;
    } else if (key == 'B') {
        regs.h.al = 0x40;
    } else if (key == 'C') {
        regs.h.al = 0x80;
    } else if (key == 'D') {
        regs.h.al = 0xC0;
    } else {
        regs.h.al = static_cast<std::uint8_t>(key);
    }

    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X     AL : %02X", regs.h.ah, regs.h.al);
    CallPortBios(regs);
    return 0;
}
