// svc0c: a port's line settings by name and its flow settings in hex (port
// BIOS function 0x0C), the read-back of what svc04 and svc1e set.
#include <iterator>

#include "harness/harness.h"

int main() {
    // Indexed by the returned BH, BL, CH and CL, in the codes svc04 passes.
    static constexpr const char* kParityNames[] = {"None", "Odd", "Even"};
    static constexpr const char* kStopBitsNames[] = {"1",  "2",  "3",  "4",  "5",  "6",
                                                     "11", "12", "13", "14", "15", "16"};
    static constexpr const char* kLengthNames[] = {"5", "6", "7", "8"};
    static constexpr const char* kRateNames[] = {
        "110",   "150",   "300",   "600",    "1200", "2400", "4800", "9600", "19200",
        "38400", "57600", "76800", "115200", "50",   "75",   "134",  "200",  "1800"};
    // A code the table has no name for is shown as "?", never looked up.
    auto name = [](const auto& table, std::uint8_t code) -> const char* {
        return code < std::size(table) ? table[code] : "?";
    };

    REGS regs{};
    std::int16_t dx = kNoPort;

    AskPort(dx);
    regs.h.ah = 0x0C;
    regs.x.dx = static_cast<std::uint16_t>(dx);
    dos::printf("\nCall   - AH : %02X ", regs.h.ah);
    CallPortBios(regs);
    dos::printf("\nReturn - AH : %02X  AL : %02X  BH : %02X  BL : %02X ", regs.h.ah, regs.h.al,
                regs.h.bh, regs.h.bl);
    dos::printf(" CH : %02X  CL : %02X ", regs.h.ch, regs.h.cl);

    dos::printf("\nParity    : %s", name(kParityNames, regs.h.bh));
    dos::printf("\nStop Bits : %s", name(kStopBitsNames, regs.h.bl));
    dos::printf("\nLength    : %s", name(kLengthNames, regs.h.ch));
    dos::printf("\nBaud      : %s", name(kRateNames, regs.h.cl));
    dos::printf("\nS/W Flow  : %02X", regs.h.ah);
    dos::printf("\nH/W Flow  : %02X", regs.h.al);
    return 0;
}
