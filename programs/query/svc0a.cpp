// svc0a: receive count (port BIOS function 0x0A).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.x.ax = 0x0A00;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X", regs.h.ah);
    CallPortBios(regs);
    // DH is the high half of the DX that took the port number in, so it is read only after the
    // call.
    dos::printf("\nReturn - AX : %04X  DH : %02X  ZF : %d", regs.x.ax, regs.h.dh,
                ZeroFlag(regs.x.flags));
    return 0;
}
