// svc00 and svc04, the standard and the extended line initialization: every
// menu key and the registers it builds, menus shown again on a wrong key, the
// break question asked once, and the Call and Return lines byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dialogue_kit.h"
#include "tests/support/program_prompts.h"
#include "tests/support/text.h"

namespace setup_line_init_test {
namespace {

using rig::CallCase;
using rig::Hex;
using rig::Key;
using rig::Port;

using namespace rig::prompts;

// The test port BIOS answers AH 61, AL B0.
const std::string kReturn = "\n Return - AH : 61  AL : B0";

// svc00 ---------------------------------------------------------------------

std::string Svc00Tail(std::uint8_t al, const std::string& dx) {
    return "\n Call   - AH : 00  AL : " + Hex(al, 2) + "  DX : " + dx + " " + kReturn;
}

// One answer per menu, on port 10.
CallCase Svc00(const std::string& name, const std::string& data, const std::string& stop,
               const std::string& parity, const std::string& rate, std::uint8_t al) {
    return {name,
            {Port("10"), Key(kDataBits, data), Key(kStopBits, stop), Key(kParity, parity),
             Key(kRate00, rate)},
            Svc00Tail(al, "000A"),
            {.ax = al, .dx = 10}};
}

std::vector<CallCase> Svc00Cases() {
    std::vector<CallCase> cases = {
        // Every key of every menu at least once, lower case among them.
        Svc00("Data8Stop1NoneRateH", "8", "1", "N", "H", 0xE3),
        Svc00("Data7Stop2EvenRateE", "7", "2", "E", "E", 0x9E),
        Svc00("Data5Stop1NoneRateA", "5", "1", "N", "A", 0x00),
        Svc00("Data6Stop2OddRateB", "6", "2", "O", "B", 0x2D),
        Svc00("Data8Stop2EvenRateC", "8", "2", "e", "c", 0x5F),
        Svc00("Data5Stop1OddRateD", "5", "1", "o", "d", 0x68),
        Svc00("Data6Stop1EvenRateF", "6", "1", "E", "f", 0xB9),
        Svc00("Data7Stop1NoneRateG", "7", "1", "n", "g", 0xC2),
    };

    // Keys just outside each menu bring the same menu back, the choices
    // made before it untouched.
    cases.push_back({"WrongKeysRepeatTheirMenu",
                     {Port("10"), Key(kDataBits, "4"), Key(kDataBits, "9"), Key(kDataBits, "8"),
                      Key(kStopBits, "x"), Key(kStopBits, "0"), Key(kStopBits, "2"),
                      Key(kParity, "a"), Key(kParity, "n"), Key(kRate00, "i"), Key(kRate00, "a")},
                     Svc00Tail(0x07, "000A"),
                     {.ax = 0x0007, .dx = 10}});

    // A cursor key is two keys: its 0 brings the rate menu back, its scan code
    // 0x48 is the letter H.
    cases.push_back({"CursorKeyIsZeroThenItsScanCode",
                     {Port("3"), Key(kDataBits, "8"), Key(kStopBits, "1"), Key(kParity, "N"),
                      Key(kRate00, "<up>"), Key(kRate00, "")},
                     Svc00Tail(0xE3, "0003"),
                     {.ax = 0x00E3, .dx = 3}});

    // The port number is typed in decimal and passed as its 16-bit pattern.
    cases.push_back({"NegativePortNumber",
                     {Port("-1"), Key(kDataBits, "5"), Key(kStopBits, "1"), Key(kParity, "N"),
                      Key(kRate00, "A")},
                     Svc00Tail(0x00, "FFFF"),
                     {.ax = 0x0000, .dx = 0xFFFF}});
    return cases;
}

class Svc00Dialogue : public testing::TestWithParam<CallCase> {};

TEST_P(Svc00Dialogue, BuildsTheLineByteFromItsMenus) {
    rig::Check("svc00", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Svc00Dialogue, testing::ValuesIn(Svc00Cases()), rig::CaseName);

// svc04 ---------------------------------------------------------------------

std::string Svc04Tail(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx) {
    return "\n Call   - AH : " + Hex(ax >> 8, 2) + "  AL : " + Hex(ax & 0xFF, 2) + "  " +
           "\n        - BH : " + Hex(bx >> 8, 2) + "  BL : " + Hex(bx & 0xFF, 2) + "  " +
           "\n        - CH : " + Hex(cx >> 8, 2) + "  CL : " + Hex(cx & 0xFF, 2) + "  " + kReturn;
}

// One answer per prompt, on port 2.
CallCase Svc04(const std::string& name, const std::string& brk, const std::string& parity,
               const std::string& stop, const std::string& data, const std::string& rate,
               std::uint16_t ax, std::uint16_t bx, std::uint16_t cx) {
    return {name,
            {Port("2"), Key(kBreak, brk), Key(kParity, parity), Key(kStopBits, stop),
             Key(kDataBits, data), Key(kRate04, rate)},
            Svc04Tail(ax, bx, cx),
            {.ax = ax, .bx = bx, .cx = cx, .dx = 2}};
}

std::vector<CallCase> Svc04Cases() {
    std::vector<CallCase> cases = {
        // Every rate key in its order (CL 0 to 17), the other menus' keys in
        // turn; any key but Y or y at the break question means no break.
        Svc04("BreakOddStop2Data7Rate115k", "Y", "O", "2", "7", "M", 0x0401, 0x0101, 0x020C),
        Svc04("Rate110", "y", "N", "1", "5", "A", 0x0401, 0x0000, 0x0000),
        Svc04("Rate150", "n", "E", "2", "6", "b", 0x0400, 0x0201, 0x0101),
        Svc04("Rate300", "<enter>", "o", "1", "8", "C", 0x0400, 0x0100, 0x0302),
        Svc04("Rate600", "x", "e", "2", "7", "d", 0x0400, 0x0201, 0x0203),
        Svc04("Rate1200", "Y", "n", "1", "6", "E", 0x0401, 0x0000, 0x0104),
        Svc04("Rate2400", "N", "O", "1", "8", "f", 0x0400, 0x0100, 0x0305),
        Svc04("Rate4800", "Y", "E", "2", "5", "G", 0x0401, 0x0201, 0x0006),
        Svc04("Rate9600", "1", "N", "1", "8", "h", 0x0400, 0x0000, 0x0307),
        Svc04("Rate19200", "Y", "N", "2", "8", "I", 0x0401, 0x0001, 0x0308),
        Svc04("Rate38400", "Y", "O", "1", "7", "j", 0x0401, 0x0100, 0x0209),
        Svc04("Rate57600", "Y", "E", "1", "8", "K", 0x0401, 0x0200, 0x030A),
        Svc04("Rate76800", "Y", "N", "2", "6", "l", 0x0401, 0x0001, 0x010B),
        Svc04("Rate50", "Y", "o", "2", "5", "N", 0x0401, 0x0101, 0x000D),
        Svc04("Rate75", "Y", "e", "1", "7", "o", 0x0401, 0x0200, 0x020E),
        Svc04("Rate134", "Y", "N", "1", "8", "P", 0x0401, 0x0000, 0x030F),
        Svc04("Rate200", "Y", "N", "1", "8", "q", 0x0401, 0x0000, 0x0310),
        Svc04("Rate1800", "Y", "N", "1", "8", "R", 0x0401, 0x0000, 0x0311),
    };

    // A wrong key brings its menu back, all three lines of the rate menu
    // included, and the choices already made stand; the break question is
    // never asked again.
    cases.push_back(
        {"WrongKeysRepeatTheirMenu",
         {Port("2"), Key(kBreak, "z"), Key(kParity, "y"), Key(kParity, "E"), Key(kStopBits, "3"),
          Key(kStopBits, "2"), Key(kDataBits, "4"), Key(kDataBits, "6"), Key(kRate04, "S"),
          Key(kRate04, "<esc>"), Key(kRate04, "r")},
         Svc04Tail(0x0400, 0x0201, 0x0111),
         {.ax = 0x0400, .bx = 0x0201, .cx = 0x0111, .dx = 2}});
    return cases;
}

class Svc04Dialogue : public testing::TestWithParam<CallCase> {};

TEST_P(Svc04Dialogue, BuildsTheRegistersFromItsMenus) {
    rig::Check("svc04", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Svc04Dialogue, testing::ValuesIn(Svc04Cases()), rig::CaseName);

}  // namespace
}  // namespace setup_line_init_test
