// svc06ff: the driver's version, channels and name (port BIOS function 0x06,
// AL 0xFF).
#include "harness/harness.h"

int main() {
    REGPACK sregs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    sregs.r_ax = 0x06FF;
    sregs.r_dx = static_cast<std::uint16_t>(dx);
    CallPortBios(sregs);
    dos::printf("\nVersion : %04X  ", sregs.r_ax);
    dos::printf("\nChannels : %04X  ", sregs.r_cx);
    dos::printf("\nName @ %04X:%04X  : ", sregs.r_es, sregs.r_bx);
    // All eight bytes, zero bytes included: the name is not zero-terminated.
    for (std::uint16_t i = 0; i < 8; ++i) {
        dos::printf("%c", dos::peekb(sregs.r_es, static_cast<std::uint16_t>(sregs.r_bx + i)));
    }
    return 0;
}
