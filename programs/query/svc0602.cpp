// svc0602: one board's description (port BIOS function 0x06, AL 0x02).
#include "harness/harness.h"

int main() {
    REGPACK sregs{};
    std::int16_t dx = kNoPort;
    std::int16_t bnum = 0;
    // Board types 1 to 9 by name, each six characters wide.
    const char* const type[] = {"Alder ", "Birch ", "Cedar ", "Larch ", "Maple ",
                                "Rowan ", "Hazel ", "Aspen ", "Willow"};
    constexpr int kTypes = sizeof type / sizeof type[0];
    // Shown for a type the table does not name, as wide as the names.
    const char* const kUnknownType = "??????";

    AskPort(dx);
    dos::printf("\nEnter Board Number : ");
    dos::scanf("%d", &bnum);
    FlushKeys();
    sregs.r_ax = 0x0602;
    sregs.r_bx = static_cast<std::uint16_t>(bnum);
    sregs.r_dx = static_cast<std::uint16_t>(dx);
    CallPortBios(sregs);

    if ((sregs.r_ax & 0xFF00) == 0xFF00) {
        dos::printf("\nERROR");
        return 0;
    }
    const int board_type = sregs.r_ax & 0xFF;
    dos::printf("\nIRQ        : %02X ", sregs.r_ax >> 8);
    dos::printf("\nBoard Type : %s",
                board_type >= 1 && board_type <= kTypes ? type[board_type - 1] : kUnknownType);
    dos::printf("\nWindow     : %04X ", sregs.r_bx);
    dos::printf("\nPORT       : %04X ", sregs.r_dx);
    dos::printf("\nChannels   : %04X ", sregs.r_cx);
    dos::printf("\nDX Low     : %04X ", sregs.r_si);
    return 0;
}
