// svc02: receive character (port BIOS function 0x02), a typed number of times.
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    std::int16_t count = 0;
    bool hex_mode = false;

    AskPort(dx);
    dos::printf("A)SCII or H)ex : ");
    hex_mode = GetKeyUpper() == 'H';
    dos::printf("\nEnter # bytes : ");
    dos::scanf("%x", &count);
    FlushKeys();

    // Signed on purpose: a count from 0x8000 up reads as negative and makes no pass.
    for (std::int16_t pass = 0; pass < count; ++pass) {
        regs.h.ah = 0x02;
        regs.x.dx = static_cast<std::uint16_t>(dx);
        CallPortBios(regs);
        if (hex_mode) {
            dos::printf("AH : %02X  AL : %02X    ", regs.h.ah, regs.h.al);
        } else {
            dos::printf("AH : %02X  AL : %c     ", regs.h.ah, regs.h.al);
        }
    }
    return 0;
}
