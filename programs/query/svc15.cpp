// svc15: receive room (port BIOS function 0x15).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.x.ax = 0x1500;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X", regs.h.ah);
    CallPortBios(regs);
    dos::printf("\nReturn - AX : %04X", regs.x.ax);
    return 0;
}
