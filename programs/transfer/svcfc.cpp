// svcfc: receive character without waiting (port BIOS function 0xFC), a typed
// number of times.
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    std::int16_t count = 0;

    AskPort(dx);
    dos::printf("\nEnter # bytes : ");
    dos::scanf("%x", &count);
    FlushKeys();

    // Signed on purpose: a count from 0x8000 up reads as negative and makes no pass.
    for (std::int16_t pass = 0; pass < count; ++pass) {
        regs.h.ah = 0xFC;
        regs.x.dx = static_cast<std::uint16_t>(dx);
        dos::printf("\nCall   - AH : %02X", regs.h.ah);
        CallPortBios(regs);
        dos::printf("   Return - AL : %02X = %c  AH : %2X  ", regs.h.al, regs.h.al, regs.h.ah);
    }
    return 0;
}
