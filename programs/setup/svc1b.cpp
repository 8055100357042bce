// svc1b: read a water mark back (port BIOS function 0x1B).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    std::uint16_t selection = 0;

    AskPort(dx);
    // Any key but A, B or C draws the whole menu again, so the loop ends only with a selection of
    // 0 to 2.
    for (;;) {
        dos::printf("\nA) Get TX Low Water ");
        dos::printf("\nB) Get RX Low Water ");
        dos::printf("\nC) Get RX High Water : ");
        const int key = GetKeyUpper();
        if (key == 'A' || key == 'B' || key == 'C') {
            selection = static_cast<std::uint16_t>(key - 'A');
            break;
        }
    }

    // The selection lands in AL and is too small to carry into AH: C gives 0x1B00 + 2 = 0x1B02.
    regs.x.ax = static_cast<std::uint16_t>(0x1B00 + selection);
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X     AL : %02X", regs.h.ah, regs.h.al);
    CallPortBios(regs);
    dos::printf("\nReturn - AX : %04X   BX : %04X   DH : %02X   ZF : %d", regs.x.ax, regs.x.bx,
                regs.h.dh, ZeroFlag(regs.x.flags));
    return 0;
}
