// svc18: pause or resume reception (port BIOS function 0x18).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.h.al = 0x01;  // resume, unless P is pressed
    dos::printf("\nRX P)ause   R)esume  : ");
    if (GetKeyUpper() == 'P') regs.h.al = 0x00;
    regs.h.ah = 0x18;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X  AL : %02X", regs.h.ah, regs.h.al);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %02X", regs.h.ah);
    return 0;
}
