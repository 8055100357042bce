// svc0c, the port parameter report: the returned registers shown in hex and
// the line settings named through their tables, with a placeholder for a code
// a table has no name for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/text.h"

namespace setup_line_report_test {
namespace {

using rig::CallCase;
using rig::Hex;
using rig::Port;

// The port BIOS answers AX, BX and CX; the report names BH, BL, CH and CL.
// The port is 4 unless typed otherwise.
CallCase Report(const std::string& name, portbios::wire::CpuRegisters answer,
                const std::string& parity, const std::string& stop_bits, const std::string& length,
                const std::string& baud, const std::string& port = "4", std::uint16_t dx = 4) {
    const std::string ah = Hex(answer.ax >> 8, 2);
    const std::string al = Hex(answer.ax & 0xFF, 2);
    return {name,
            {Port(port)},
            "\nCall   - AH : 0C \nReturn - AH : " + ah + "  AL : " + al +
                "  BH : " + Hex(answer.bx >> 8, 2) + "  BL : " + Hex(answer.bx & 0xFF, 2) +
                "  CH : " + Hex(answer.cx >> 8, 2) + "  CL : " + Hex(answer.cx & 0xFF, 2) + " " +
                "\nParity    : " + parity + "\nStop Bits : " + stop_bits + "\nLength    : " +
                length + "\nBaud      : " + baud + "\nS/W Flow  : " + ah + "\nH/W Flow  : " + al,
            {.ax = 0x0C00, .dx = dx},
            {.ax = answer.ax, .bx = answer.bx, .cx = answer.cx}};
}

std::vector<CallCase> ReportCases() {
    return {
        Report("EvenTwo8At57600", {.ax = 0x0000, .bx = 0x0201, .cx = 0x030A}, "Even", "2", "8",
               "57600"),
        Report("FirstOfEveryTable", {.ax = 0x0000, .bx = 0x0000, .cx = 0x0000}, "None", "1", "5",
               "110"),
        Report("OddAndFlowBytes", {.ax = 0x03B3, .bx = 0x0102, .cx = 0x020C}, "Odd", "3", "7",
               "115200"),
        Report("StopBitsPastSixAndTheRatesAfter115200", {.ax = 0x0190, .bx = 0x0006, .cx = 0x010D},
               "None", "11", "6", "50"),
        Report("LastOfEveryTable", {.ax = 0x0200, .bx = 0x020B, .cx = 0x0311}, "Even", "16", "8",
               "1800"),
        // One past the end of each table, and the largest byte: no name.
        Report("JustBeyondEveryTable", {.ax = 0x0000, .bx = 0x030C, .cx = 0x0412}, "?", "?", "?",
               "?"),
        Report("FarBeyondEveryTable", {.ax = 0xFFFF, .bx = 0xFFFF, .cx = 0xFFFF}, "?", "?", "?",
               "?"),
        // The port number goes out as its 16-bit pattern; AH is 0C whatever
        // the port.
        Report("PortNumberPassedAsItsPattern", {.ax = 0x0000, .bx = 0x0000, .cx = 0x0007}, "None",
               "1", "5", "9600", "-2", 0xFFFE),
    };
}

class Svc0cDialogue : public testing::TestWithParam<CallCase> {};

TEST_P(Svc0cDialogue, ReportsTheReturnedSettingsByName) {
    rig::Check("svc0c", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Svc0cDialogue, testing::ValuesIn(ReportCases()), rig::CaseName);

}  // namespace
}  // namespace setup_line_report_test
