// svc0c, the port parameter report: the returned registers shown in hex and
// the line settings named through their tables, with a placeholder for a code
// a table has no name for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dialogue/setup_line_dialogue.h"

namespace setup_line {
namespace {

// The port BIOS answers AX, BX and CX; the report names BH, BL, CH and CL.
Case Report(const std::string& name, Sent answer, const std::string& parity,
            const std::string& stop_bits, const std::string& length, const std::string& baud) {
    const std::string ah = Hex(answer.ax >> 8, 2);
    const std::string al = Hex(answer.ax & 0xFF, 2);
    return {name,
            {Port("4")},
            "\nCall   - AH : 0C \nReturn - AH : " + ah + "  AL : " + al +
                "  BH : " + Hex(answer.bx >> 8, 2) + "  BL : " + Hex(answer.bx & 0xFF, 2) +
                "  CH : " + Hex(answer.cx >> 8, 2) + "  CL : " + Hex(answer.cx & 0xFF, 2) + " " +
                "\nParity    : " + parity + "\nStop Bits : " + stop_bits + "\nLength    : " +
                length + "\nBaud      : " + baud + "\nS/W Flow  : " + ah + "\nH/W Flow  : " + al,
            {.ax = 0x0C00, .dx = 4},
            answer};
}

std::vector<Case> ReportCases() {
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
    };
}

class Svc0cDialogue : public testing::TestWithParam<Case> {};

TEST_P(Svc0cDialogue, ReportsTheReturnedSettingsByName) {
    Check("svc0c", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Svc0cDialogue, testing::ValuesIn(ReportCases()), CaseName);

TEST(Svc0cDialogue, PassesThePortNumberAndAlwaysCallsWithAh0C) {
    Case run_case =
        Report("Port", {.ax = 0x0000, .bx = 0x0000, .cx = 0x0007}, "None", "1", "5", "9600");
    run_case.exchanges = {Port("-2")};
    run_case.sent.dx = 0xFFFE;
    Check("svc0c", run_case);
}

}  // namespace
}  // namespace setup_line
