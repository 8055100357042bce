// svcfb: the line levels and transmit flow, built in a toggle menu (port BIOS
// function 0xFB).
//
// Each menu row switches one line or flow bit; the ON/OFF column beside the
// rows is redrawn in place after every key, at the column and row recorded
// when the first row's label was printed.
#include "harness/harness.h"

namespace {

// The bit each row switches, row 0 first: DTR and RTS levels, then the
// inputs that must be on for characters to leave.
constexpr std::uint8_t kRowBits[] = {0x01, 0x02, 0x10, 0x20, 0x80};
constexpr int kRows = 5;

const char* const kRowLabels[kRows] = {
    "\nA) DTR Line    : ", "\nB) RTS Line    : ", "\nC) CTS TX Flow : ",
    "\nD) DSR TX Flow : ", "\nE) DCD TX Flow : ",
};

// Draws the state of every row at column `xx`, rows `yy` onwards, and puts
// the cursor back where it was. Only the low 8 bits of `mask` are rows.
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
    std::uint8_t mask = 0;
    std::uint16_t quit = 0;
    std::int16_t xx = 0;
    std::int16_t yy = 0;

    dos::clrscr();
    AskPort(dx);
    regs.h.ah = 0xFB;
    regs.h.al = 0x00;

    dos::printf("\nEnter Selection To Toggle ");
    dos::printf("%s", kRowLabels[0]);
    xx = static_cast<std::int16_t>(dos::wherex());
    yy = static_cast<std::int16_t>(dos::wherey());
    for (int k = 1; k < kRows; ++k) dos::printf("%s", kRowLabels[k]);
    dos::printf("\nQ)uit          : ");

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

    regs.h.al = mask;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X     AL : %02X", regs.h.ah, regs.h.al);
    CallPortBios(regs);
    return 0;
}
