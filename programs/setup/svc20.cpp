// svc20: loopback on or off (port BIOS function 0x20).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.x.ax = 0x2000;
    dos::printf("\nD)isable    E)nable  : ");
    if (GetKeyUpper() == 'E') regs.h.al = 0x01;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X     AL : %02X", regs.h.ah, regs.h.al);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %02X", regs.h.ah);
    return 0;
}
