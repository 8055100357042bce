// svc1e: software and hardware flow control and new XON/XOFF characters
// (port BIOS function 0x1E).
#include "harness/harness.h"

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    std::int16_t xon = 0;
    std::int16_t xoff = 0;
    int key = 0;

    AskPort(dx);

    do {
        dos::printf("\nSoftware Flow Control (XON/XOFF) ");
        dos::printf("\n\nN)one");
        dos::printf("\nT)x Flow");
        dos::printf("\nR)x Flow");
        dos::printf("\nB)oth    : ");
        key = GetKeyUpper();
    } while (key != 'N' && key != 'T' && key != 'R' && key != 'B');
    // Bit 0 transmit, bit 1 receive.
    regs.h.bh = key == 'T' ? 1 : key == 'R' ? 2 : key == 'B' ? 3 : 0;

    // The characters stay 0 (keep the port's own) unless new ones are typed;
    // an entry that yields no number leaves its character at 0.
    regs.x.cx = 0;
    if (regs.h.bh != 0) {
        dos::printf("\nSet New XON/XOFF Characters ? (Y/*) : ");
        if (GetKeyUpper() == 'Y') {
            dos::printf("\nEnter New XON Char (Hex) : ");
            dos::scanf("%x", &xon);
            regs.h.cl = static_cast<std::uint8_t>(xon & 0xFF);
            dos::printf("\nEnter New XOFF Char (Hex) : ");
            dos::scanf("%x", &xoff);
            regs.h.ch = static_cast<std::uint8_t>(xoff & 0xFF);
        }
    }

    // Receive flow on DTR (bit 0) and RTS (bit 1), assigned.
    do {
        dos::printf("\n\nHardware RX Flow Control ");
        dos::printf("\n\nN)one");
        dos::printf("\nD)TR Flow");
        dos::printf("\nR)TS Flow");
        dos::printf("\nB)oth    : ");
        key = GetKeyUpper();
    } while (key != 'N' && key != 'D' && key != 'R' && key != 'B');
    regs.h.bl = key == 'D' ? 0x01 : key == 'R' ? 0x02 : key == 'B' ? 0x03 : 0x00;

    // Transmit flow on CTS (0x10), DSR (0x20) and DCD (0x80), alone or together.
    static constexpr std::uint8_t kTransmitFlow[] = {0x10, 0x20, 0x80, 0x30, 0x90, 0xA0, 0xB0};
    do {
        dos::printf("\n\nHardware TX Flow Control ");
        dos::printf("\n\nN)one");
        dos::printf("\nA) CTS Flow");
        dos::printf("\nB) DSR Flow");
        dos::printf("\nC) DCD Flow");
        dos::printf("\nD) CTS & DSR Flow");
        dos::printf("\nE) CTS & DCD Flow");
        dos::printf("\nF) DSR & DCD Flow");
        dos::printf("\nG) ALL             : ");
        key = GetKeyUpper();
    } while (key != 'N' && (key < 'A' || key > 'G'));
    if (key != 'N') regs.h.bl |= kTransmitFlow[key - 'A'];

    regs.h.ah = 0x1E;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X  BH : %02X  BL : %02X  CH : %02X  CL : %02X", regs.h.ah,
                regs.h.bh, regs.h.bl, regs.h.ch, regs.h.cl);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %02X", regs.h.ah);
    return 0;
}
