// svc08: receive ready (port BIOS function 0x08).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    // Loading the whole of AX puts 0x08 in AH and 0 in AL, the two halves that are printed
    // separately below.
    regs.x.ax = 0x0800;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X ", regs.h.ah);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %02X   AL : %02X  ZF : %d", regs.h.ah, regs.h.al,
                ZeroFlag(regs.x.flags));
    return 0;
}
