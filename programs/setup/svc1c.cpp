// svc1c: set a water mark (port BIOS function 0x1C).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    std::uint16_t selection = 0;
    std::int16_t mark = 0;

    AskPort(dx);
    for (;;) {
        dos::printf("\nA) Set TX Low Water ");
        dos::printf("\nB) Set RX Low Water ");
        dos::printf("\nC) Set RX High Water : ");
        const int key = GetKeyUpper();
        if (key == 'A' || key == 'B' || key == 'C') {
            // A, B and C become 0, 1 and 2 in the same order as in svc1b, so a mark set here is
            // read back there under the same letter.
            selection = static_cast<std::uint16_t>(key - 'A');
            break;
        }
    }
    dos::printf("\nEnter New water mark : ");
    // The mark is typed in hex: 100 means 256. An entry that yields no number leaves it at 0, and
    // the call is still made with that.
    dos::scanf("%x", &mark);
    FlushKeys();

    regs.h.ah = 0x1C;
    regs.h.al = static_cast<std::uint8_t>(selection & 0xFF);
    regs.x.bx = static_cast<std::uint16_t>(mark);
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X   AL : %02X   BX : %04X", regs.h.ah, regs.h.al, regs.x.bx);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %02X", regs.h.ah);
    return 0;
}
