// svc09: flush the receive buffer (port BIOS function 0x09).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.h.ah = 0x09;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X", regs.h.ah);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %02X", regs.h.ah);
    return 0;
}
