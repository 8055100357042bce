// svc1f: the event mask, built in a toggle menu (port BIOS function 0x1F).
//
// Each menu row switches one event; the ON/OFF column beside the rows is
// redrawn in place after every key, at the column and row recorded when the
// first row's label was printed.
#include "harness/harness.h"

namespace {

// The bit each row switches, row 0 first: AL events in the low byte, the
// modem-change events of BL in the high byte.
constexpr std::uint16_t kRowBits[] = {0x0001, 0x0002, 0x0004, 0x0008,
                                      0x1000, 0x2000, 0x4000, 0x8000};
constexpr int kRows = 8;

const char* const kRowLabels[kRows] = {
    "\nA) Event on Break           : ", "\nB) Event on TxLow           : ",
    "\nC) Event on TxBuff Empty    : ", "\nD) Event on RX data present : ",
    "\nE) Event on CTS change      : ", "\nF) Event on DSR change      : ",
    "\nG) Event on RI change       : ", "\nH) Event on DCD change      : ",
};

// Set in AL whenever any modem-change event is on; no key reaches it.
constexpr std::uint16_t kAnyModemChange = 0x0020;
constexpr std::uint16_t kModemChanges = 0xF000;

// Draws the state of every row at column `xx`, rows `yy` onwards, and puts
// the cursor back where it was.
void Toggle(std::uint16_t mask, std::int16_t xx, std::int16_t yy) {
    const char* const Str[] = {"OFF", " ON"};
    const int x = dos::wherex();
    const int y = dos::wherey();
    for (int k = 0; k < kRows; ++k) {
        dos::gotoxy(xx, yy + k);
        dos::printf("%s", Str[(mask & kRowBits[k]) != 0 ? 1 : 0]);
    }
    dos::gotoxy(x, y);
}

}  // namespace

int main() {
    REGS regs{};
    std::int16_t dx = kNoPort;
    std::uint16_t mask = 0;
    std::uint16_t quit = 0;
    std::int16_t xx = 0;
    std::int16_t yy = 0;

    dos::clrscr();
    AskPort(dx);
    regs.h.ah = 0x1F;
    regs.h.al = 0x00;
    regs.x.dx = static_cast<std::uint16_t>(dx);

    dos::printf("A) Enable Events    B) Disable Events : ");
    if (GetKeyUpper() == 'A') {
        dos::printf("\nEnter Selection To Toggle ");
        dos::printf("%s", kRowLabels[0]);
        xx = static_cast<std::int16_t>(dos::wherex());
        yy = static_cast<std::int16_t>(dos::wherey());
        for (int k = 1; k < kRows; ++k) dos::printf("%s", kRowLabels[k]);
        dos::printf("\nQ)uit                       : ");

        mask = 0;
        quit = 0;
        Toggle(mask, xx, yy);
        while (quit == 0) {
            const int key = GetKeyUpper();
            if (key >= 'A' && key < 'A' + kRows) {
                mask ^= kRowBits[key - 'A'];
            } else if (key == 'Q') {
                quit = 1;
            }
            Toggle(mask, xx, yy);
        }

        if ((mask & kModemChanges) != 0) {
            mask |= kAnyModemChange;
        } else {
            mask &= static_cast<std::uint16_t>(~kAnyModemChange);
        }
        regs.h.al = static_cast<std::uint8_t>(mask & 0xFF);
        regs.h.bl = static_cast<std::uint8_t>(mask >> 8);
    }

    dos::printf("\nCall   - AH : %02X   AL : %02X   BL : %02X", regs.h.ah, regs.h.al, regs.h.bl);
    CallPortBios(regs);
    return 0;
}
