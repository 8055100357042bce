// svc07: send a break (port BIOS function 0x07), of a typed length in units
// of 10 ms (AL 1) or, when 0 is typed, of the port BIOS's default (AL 0).
#include "harness/harness.h"

int main() {
    REGPACK sregs{};
    std::int16_t dx = kNoPort;
    std::int16_t length = 0;

    AskPort(dx);
    dos::printf("\nEnter Break time in 10's of milleseconds : ");
    dos::printf("\nEnter 0 for default break time : ");
    dos::scanf("%d", &length);
    FlushKeys();

    sregs.r_ax = length == 0 ? 0x0700 : 0x0701;
    sregs.r_bx = static_cast<std::uint16_t>(length);
    sregs.r_dx = static_cast<std::uint16_t>(dx);
    // No leading new line: the typed length's Enter has ended the line.
    dos::printf("Call   - AH : %02X  AL : %02X  BX : %04X", sregs.r_ax >> 8, sregs.r_ax & 0xFF,
                sregs.r_bx);
    CallPortBios(sregs);
    dos::printf("\nReturn - AH : %02X ", sregs.r_ax >> 8);
    return 0;
}
