// svc00: standard line initialization (port BIOS function 0x00). Word length,
// stop bits, parity and rate are packed into the line byte in AL, each menu
// OR-ing its bits into the byte cleared before the first one.
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    int key = 0;

    AskPort(dx);
    regs.h.al = 0;

    do {
        dos::printf("\nSelect Data Bits  5)  6)  7)  8)  : ");
        key = GetKeyUpper();
    } while (key < '5' || key > '8');
    regs.h.al |= static_cast<std::uint8_t>(key - '5');

    do {
        dos::printf("\nSelect Stop Bits  1)  2)  : ");
        key = GetKeyUpper();
    } while (key != '1' && key != '2');
    if (key == '2') regs.h.al |= 0x04;

    do {
        dos::printf("\nSelect Parity  N)one   O)dd   E)ven  : ");
        key = GetKeyUpper();
    } while (key != 'N' && key != 'O' && key != 'E');
    if (key == 'O') regs.h.al |= 0x08;
    if (key == 'E') regs.h.al |= 0x18;

    // The heading is as wide as the indent of the menu's second line.
    do {
        dos::printf("\nSelect Rate :  A) 110/19200  B) 150   C) 300   D) 600  \n");
        dos::printf("               E) 1200       F) 2400  G) 4800  H) 9600 ");
        key = GetKeyUpper();
    } while (key < 'A' || key > 'H');
    regs.h.al |= static_cast<std::uint8_t>((key - 'A') << 5);

    regs.h.ah = 0x00;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\n Call   - AH : %02X  AL : %02X  DX : %04X ", regs.h.ah, regs.h.al, regs.x.dx);
    CallPortBios(regs);
    dos::printf("\n Return - AH : %02X  AL : %02X", regs.h.ah, regs.h.al);
    return 0;
}
