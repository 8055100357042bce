// svc01: send character (port BIOS function 0x01), one call per byte: bytes
// typed one per pass, or one byte sent a typed number of times.
#include "harness/harness.h"

int main() {
    constexpr int kEscape = 0x1B;
    constexpr std::uint16_t kQuitValue = 0xFFFF;
    REGS regs{};
    std::int16_t dx = kNoPort;
    bool hex_mode = false;
    bool count_mode = false;
    std::uint16_t passes = 0xFFFF;
    std::uint16_t hex_value = 0;
    int text_byte = 0;

    AskPort(dx);
    dos::printf("\nA)SCII or H)ex : ");
    hex_mode = GetKeyUpper() == 'H';
    dos::printf("\nSpecify   D)ata to send    N)umber of bytes to send : ");
    count_mode = GetKeyUpper() == 'N';

    if (count_mode) {
        dos::printf("\nEnter Number of Bytes to Send : ");
        // A count mistyped sends nothing, not 65535 copies of the byte.
        if (dos::scanf("%x", &passes) != 1) passes = 0;
        FlushKeys();
        dos::printf("\nSpecify Byte to Send : ");
        if (hex_mode) {
            // A byte mistyped is sent no number of times, not as 0x00.
            if (dos::scanf("%x", &hex_value) != 1) passes = 0;
        } else {
            text_byte = dos::getche();
        }
    } else {
        dos::printf(hex_mode ? "\nEnter 0xFFFF to Quit" : "\nEnter ESC to Quit ");
    }

    while (passes-- != 0) {
        dos::printf("\nEnter byte : ");
        if (hex_mode) {
            if (!count_mode) {
                const int read = dos::scanf("%x", &hex_value);
                if (read < 0) break;  // the input has ended
                if (read == 0) {
                    // A value mistyped sends nothing; its line goes, so the
                    // next pass asks afresh instead of failing on it again.
                    dos::DropLine();
                    continue;
                }
            }
            if (hex_value == kQuitValue) break;
            regs.h.ah = 0x01;
            regs.h.al = static_cast<std::uint8_t>(hex_value & 0xFF);
            regs.x.dx = static_cast<std::uint16_t>(dx);
            dos::printf("      Send - %02X ", regs.h.al);
            CallPortBios(regs);
            dos::printf("Return - AL : %02x   AH : %02X", regs.h.al, regs.h.ah);
        } else {
            if (!count_mode) text_byte = dos::getch();
            if (text_byte == kEscape) break;
            regs.h.ah = 0x01;
            regs.h.al = static_cast<std::uint8_t>(text_byte);
            regs.x.dx = static_cast<std::uint16_t>(dx);
            dos::printf("Send - %c ", regs.h.al);
            CallPortBios(regs);
            dos::printf("Return - AL : %c   AH : %02X", regs.h.al, regs.h.ah);
        }
    }
    return 0;
}
