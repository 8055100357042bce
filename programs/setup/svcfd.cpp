// svcfd: bytes waiting in the receive or transmit buffer (port BIOS function
// 0xFD).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    std::uint8_t selector = 0;

    AskPort(dx);
    regs.h.ah = 0xFD;
    dos::printf("\nA) RX count   B) Tx count ");
    switch (GetKeyUpper()) {
        case 'A':
            selector = 2;  // receive
            break;
        case 'B':
            selector = 1;  // transmit
            break;
        default:
            selector = 0;
            break;
    }

    regs.h.al = selector;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X     AL : %02X", regs.h.ah, regs.h.al);
    CallPortBios(regs);
    dos::printf("\nReturn - CX : %04X ", regs.x.cx);
    return 0;
}
