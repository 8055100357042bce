// svcf4: the event word of the statistics (port BIOS function 0xF4, AL 0x08).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.h.ah = 0xF4;
    regs.h.al = 0x08;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X", regs.h.ah);
    CallPortBios(regs);
    dos::printf("\nReturn - AX : %04X", regs.x.ax);
    return 0;
}
