// svc0600: the driver's name through the far pointer it returns (port BIOS
// function 0x06, AL 0x00).
#include "harness/harness.h"

int main() {
    REGPACK sregs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    sregs.r_ax = 0x0600;
    sregs.r_dx = static_cast<std::uint16_t>(dx);
    // Starts where the cursor rests after the port number, not on a line of its own.
    dos::printf("Call   - AH : %02X  AL : %02X", sregs.r_ax >> 8, sregs.r_ax & 0xFF);
    CallPortBios(sregs);
    dos::printf("\nReturn - AH : %02X  AL : %02X  ES:BX - %04X:%04X", sregs.r_ax >> 8,
                sregs.r_ax & 0xFF, sregs.r_es, sregs.r_bx);
    dos::printf("\nName : ");
    // All eight bytes, zero bytes included: the name is not zero-terminated.
    for (std::uint16_t i = 0; i < 8; ++i) {
        dos::printf("%c", dos::peekb(sregs.r_es, static_cast<std::uint16_t>(sregs.r_bx + i)));
    }
    return 0;
}
