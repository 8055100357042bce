// svc04: extended line initialization (port BIOS function 0x04). Break,
// parity, stop bits and word length are OR-ed into AL, BH, BL and CH, cleared
// at start; the rate index 0 to 17 is assigned to CL.
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    int key = 0;

    regs.x.ax = 0;
    regs.x.bx = 0;
    regs.x.cx = 0;
    regs.h.ah = 0x04;

    AskPort(dx);

    // Asked once, without a leading new line: any key but Y means no break.
    dos::printf("Set Break ? (Y/*) : ");
    if (GetKeyUpper() == 'Y') regs.h.al |= 1;

    do {
        dos::printf("\nSelect Parity  N)one   O)dd   E)ven  : ");
        key = GetKeyUpper();
    } while (key != 'N' && key != 'O' && key != 'E');
    if (key == 'O') regs.h.bh |= 1;
    if (key == 'E') regs.h.bh |= 2;

    do {
        dos::printf("\nSelect Stop Bits  1)  2)  : ");
        key = GetKeyUpper();
    } while (key != '1' && key != '2');
    if (key == '2') regs.h.bl |= 1;

    do {
        dos::printf("\nSelect Data Bits  5)  6)  7)  8)  : ");
        key = GetKeyUpper();
    } while (key < '5' || key > '8');
    regs.h.ch |= static_cast<std::uint8_t>(key - '5');

    // The heading is as wide as the indent of the menu's further lines; the
    // keys follow the order of the rate index, 0 for A to 17 for R.
    do {
        dos::printf(
            "\nSelect Rate :  A) 110     B) 150   C) 300    D) 600    E) 1200   F) 2400   \n");
        dos::printf(
            "               G) 4800    H) 9600  I) 19200  J) 38400  K) 57600  L) 76800  \n");
        dos::printf("               M) 115.2k  N) 50    O) 75     P) 134    Q) 200    R) 1800 ");
        key = GetKeyUpper();
    } while (key < 'A' || key > 'R');
    regs.h.cl = static_cast<std::uint8_t>(key - 'A');

    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\n Call   - AH : %02X  AL : %02X  ", regs.h.ah, regs.h.al);
    dos::printf("\n        - BH : %02X  BL : %02X  ", regs.h.bh, regs.h.bl);
    dos::printf("\n        - CH : %02X  CL : %02X  ", regs.h.ch, regs.h.cl);
    CallPortBios(regs);
    dos::printf("\n Return - AH : %02X  AL : %02X", regs.h.ah, regs.h.al);
    return 0;
}
