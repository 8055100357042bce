// svc21: the receive time-out, typed (port BIOS function 0x21).
//
// The typed value is OR-ed into AX whole: a value above 255, or a negative
// one, puts its high byte into AH as well, and the call goes out with that
// function code.
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    std::int16_t al = 0;

    AskPort(dx);
    dos::printf("\nEnter AL : ");
    dos::scanf("%d", &al);
    FlushKeys();
    regs.x.ax = static_cast<std::uint16_t>(0x2100 | static_cast<std::uint16_t>(al));
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X", regs.h.ah);
    CallPortBios(regs);
    dos::printf("\nReturn - AX : %04X ", regs.x.ax);
    return 0;
}
