#include "harness/harness.h"

void AskPort(std::int16_t& dx) {
    dos::printf("\nEnter DX : ");
    dos::scanf("%d", &dx);
    FlushKeys();
}

void FlushKeys() {
    while (dos::kbhit()) {
        dos::getch();
    }
}

int GetKeyUpper() {
    return dos::toupper(dos::getch());
}

int CallPortBios(REGS& regs) {
    return dos::int86(kPortBiosInterrupt, &regs, &regs);
}

void CallPortBios(REGPACK& sregs) {
    dos::intr(kPortBiosInterrupt, &sregs);
}

int ZeroFlag(std::uint16_t flags) {
    constexpr std::uint16_t kZeroFlag = 0x0040;
    return (flags & kZeroFlag) != 0 ? 1 : 0;
}
