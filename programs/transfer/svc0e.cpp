// svc0e: write block (port BIOS function 0x0E): the start of a built-in
// pattern, one byte repeated, or bytes typed one by one, handed over in one
// call.
#include "harness/harness.h"

int main() {
    constexpr int kEscape = 0x1B;
    constexpr int kEnter = 0x0D;
    constexpr std::uint16_t kQuitValue = 0xFFFF;
    constexpr std::uint16_t kBufferBytes = 0x5000;
    unsigned char buffer[kBufferBytes];
    REGPACK sregs{};
    std::int16_t dx = kNoPort;
    bool hex_mode = false;
    std::uint16_t count = 0;
    std::int16_t data_byte = 0;

    // The printable characters from blank to tilde, over and over.
    for (std::uint16_t i = 0; i < kBufferBytes; ++i) {
        buffer[i] = static_cast<unsigned char>(i % 95 + 32);
    }

    AskPort(dx);
    dos::printf("\nA)SCII or H)ex : ");
    hex_mode = GetKeyUpper() == 'H';
    dos::printf("\nSpecify   D)ata to send    N)umber of bytes to send : ");
    if (GetKeyUpper() == 'N') {
        dos::printf("\nEnter Number of Bytes to Send (in hex) : ");
        dos::scanf("%x", &count);
        FlushKeys();
        // The block never reaches beyond the buffer, whatever was typed.
        if (count > kBufferBytes) count = kBufferBytes;
        dos::printf("\nR)andom Data   S)pecify Data : ");
        if (dos::toupper(dos::getche()) == 'S') {
            dos::printf("\nEnter Data Byte : ");
            if (hex_mode) {
                // A byte mistyped makes an empty block, not one of 0x00.
                if (dos::scanf("%x", &data_byte) != 1) count = 0;
            } else {
                data_byte = static_cast<std::int16_t>(dos::getche());
            }
            for (std::uint16_t i = 0; i < count; ++i) {
                buffer[i] = static_cast<unsigned char>(data_byte & 0xFF);
            }
        }
    } else {
        dos::printf(hex_mode ? "\nEnter string - Enter 0xFFFF to quit\n\n"
                             : "\nEnter string - Hit <ESC> to quit\n\n");
        count = 0;
        // The entry ends at the buffer's end at the latest.
        while (count < kBufferBytes) {
            if (hex_mode) {
                const int read = dos::scanf("%X", &data_byte);
                if (read < 0) break;  // the input has ended
                if (read == 0) {
                    // A value mistyped stores nothing; its line goes, so the
                    // entry goes on with the next line typed.
                    dos::DropLine();
                    continue;
                }
                if (static_cast<std::uint16_t>(data_byte) == kQuitValue) break;
                buffer[count++] = static_cast<unsigned char>(data_byte & 0xFF);
            } else {
                const int key = dos::getch();
                if (key == kEscape) break;
                if (key == kEnter) {
                    // An Enter goes out as CR LF; where both no longer fit,
                    // the buffer is full and the entry ends.
                    if (kBufferBytes - count < 2) break;
                    buffer[count++] = 0x0D;
                    buffer[count++] = 0x0A;
                    dos::printf("\n");
                } else {
                    buffer[count++] = static_cast<unsigned char>(key);
                    dos::printf("%c", key);
                }
            }
        }
    }

    sregs.r_ax = 0x0E00;
    sregs.r_cx = count;
    sregs.r_dx = static_cast<std::uint16_t>(dx);
    sregs.r_es = dos::FP_SEG(buffer);
    sregs.r_bx = dos::FP_OFF(buffer);
    dos::printf("\nCall   - AH : %02X     AL : %02X   CX : %04X   ES : BX  =  %04X:%04X ",
                sregs.r_ax >> 8, sregs.r_ax & 0xFF, sregs.r_cx, sregs.r_es, sregs.r_bx);
    CallPortBios(sregs);
    dos::printf("\nReturn - AX : %04X   DH : %02X   ZF : %d ", sregs.r_ax, sregs.r_dx >> 8,
                ZeroFlag(sregs.r_flags));
    return 0;
}
