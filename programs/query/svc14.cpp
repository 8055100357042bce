// svc14: look ahead (port BIOS function 0x14).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.h.ah = 0x14;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X", regs.h.ah);
    CallPortBios(regs);
    // AL is passed twice, once for each format: a byte of 0x41 shows as the character A and as hex
    // 41.
    dos::printf("\nReturn - AH : %02X   AL : ASCII : %c  HEX : %02X ", regs.h.ah, regs.h.al,
                regs.h.al);
    return 0;
}
