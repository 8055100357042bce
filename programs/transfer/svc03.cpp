// svc03: line and modem status (port BIOS function 0x03), once at once and
// once more for every key until Escape.
#include "harness/harness.h"

int main() {
    constexpr int kEscape = 0x1B;
    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    dos::printf("Press ESC to Quit, Press any key for more status\n");
    do {
        regs.h.ah = 0x03;
        regs.x.dx = static_cast<std::uint16_t>(dx);
        CallPortBios(regs);
        dos::printf("AH : %02X   AL : %02X   ", regs.h.ah, regs.h.al);
    } while (dos::getch() != kEscape);
    return 0;
}
