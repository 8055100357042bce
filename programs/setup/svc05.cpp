// svc05: read or write the modem-control lines DTR and RTS (port BIOS
// function 0x05). Neither prompt is asked again: any key but R writes, and a
// key outside the settings menu writes both lines low.
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;

    regs.x.bx = 0;
    AskPort(dx);

    dos::printf("\nR)ead      W)rite  : ");
    if (GetKeyUpper() == 'R') {
        regs.h.al = 0;
    } else {
        regs.h.al = 1;
        dos::printf("Select Settings : ");
        dos::printf("\nA) DTR : LOW   RTS : LOW ");
        dos::printf("\nB) DTR :  HI   RTS : LOW ");
        dos::printf("\nC) DTR : LOW   RTS :  HI ");
        dos::printf("\nD) DTR :  HI   RTS :  HI ");
        // Bit 0 of the code is DTR, bit 1 RTS.
        const int key = GetKeyUpper();
        if (key >= 'A' && key <= 'D') regs.x.bx = static_cast<std::uint16_t>(key - 'A');
    }

    regs.h.ah = 0x05;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X  AL : %02X  BL: %02X", regs.h.ah, regs.h.al, regs.h.bl);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %02X  AL : %02X  BL: %02X", regs.h.ah, regs.h.al, regs.h.bl);
    return 0;
}
