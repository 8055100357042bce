// svc0f: read block (port BIOS function 0x0F) into a buffer, shown as
// characters or in hexadecimal.
#include "harness/harness.h"

int main() {
    constexpr std::uint16_t kBufferBytes = 9000;
    unsigned char buffer[kBufferBytes]{};
    REGPACK sregs{};
    std::int16_t dx = kNoPort;
    std::uint16_t count = 0;
    bool hex_mode = false;

    AskPort(dx);
    dos::printf("\nEnter # bytes : ");
    dos::scanf("%x", &count);
    FlushKeys();
    dos::printf("\nA)SCII or H)ex : ");
    hex_mode = GetKeyUpper() == 'H';

    // The port BIOS is never asked for more than the buffer holds.
    if (count > kBufferBytes) count = kBufferBytes;
    sregs.r_ax = 0x0F00;
    sregs.r_cx = count;
    sregs.r_dx = static_cast<std::uint16_t>(dx);
    sregs.r_es = dos::FP_SEG(buffer);
    sregs.r_bx = dos::FP_OFF(buffer);
    dos::printf("\nCall   - AH : %02X     CX : %04X   ES : BX  =  %04X:%04X ", sregs.r_ax >> 8,
                sregs.r_cx, sregs.r_es, sregs.r_bx);
    CallPortBios(sregs);
    dos::printf("\nReturn - AX : %04X   DH : %02X     ZF : %d ", sregs.r_ax, sregs.r_dx >> 8,
                ZeroFlag(sregs.r_flags));
    dos::printf("\n");

    // The display runs over the bytes AX reports, and never past the buffer.
    const std::uint16_t shown = sregs.r_ax < kBufferBytes ? sregs.r_ax : kBufferBytes;
    for (std::uint16_t index = 0; index < shown; ++index) {
        if (hex_mode) {
            dos::printf("%2X ", buffer[index]);
        } else {
            dos::printf("%c", buffer[index]);
        }
    }
    return 0;
}
