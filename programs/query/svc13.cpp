// svc13: clear errors (port BIOS function 0x13).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.x.ax = 0x1300;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X", regs.h.ah);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %02X", regs.h.ah);
    return 0;
}
