// svc10: drain the transmit buffer (port BIOS function 0x10).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.h.ah = 0x10;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %2X", regs.h.ah);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %2X", regs.h.ah);
    return 0;
}
