// svc05 and svc07, modem control and break: the direction and settings keys
// of svc05 with their defaults, the break length of svc07 deciding AL, and
// the Call and Return lines byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dialogue_kit.h"
#include "tests/support/program_prompts.h"
#include "tests/support/text.h"

namespace setup_line_modem_test {
namespace {

using rig::CallCase;
using rig::Entry;
using rig::Hex;
using rig::Key;
using rig::Port;

using namespace rig::prompts;

// svc05 ---------------------------------------------------------------------

// The test port BIOS answers AH 61, AL B0, BL A5.
std::string Svc05Tail(std::uint8_t al, std::uint8_t bl) {
    return "\nCall   - AH : 05  AL : " + Hex(al, 2) + "  BL: " + Hex(bl, 2) +
           "\nReturn - AH : 61  AL : B0  BL: A5";
}

CallCase Read(const std::string& name, const std::string& key) {
    return {name, {Port("1"), Key(kDirection, key)}, Svc05Tail(0, 0), {.ax = 0x0500, .dx = 1}};
}

CallCase Write(const std::string& name, const std::string& direction, const std::string& setting,
               std::uint8_t bl) {
    return {name,
            {Port("1"), Key(kDirection, direction), Key(kSettings, setting)},
            Svc05Tail(1, bl),
            {.ax = 0x0501, .bx = bl, .dx = 1}};
}

std::vector<CallCase> Svc05Cases() {
    return {
        Read("ReadSkipsTheSettings", "R"),
        Read("ReadLowerCase", "r"),
        Write("WriteBothLow", "W", "A", 0),
        Write("WriteDtrHigh", "W", "b", 1),
        Write("WriteRtsHigh", "w", "C", 2),
        Write("WriteBothHigh", "W", "D", 3),
        // Neither prompt is asked again: any key but R writes, and a key
        // outside the settings writes both lines low.
        Write("OtherDirectionKeyWrites", "X", "b", 1),
        Write("OtherSettingsKeyWritesLow", "W", "Z", 0),
        Write("EnterAtBothPrompts", "<enter>", "<enter>", 0),
    };
}

class Svc05Dialogue : public testing::TestWithParam<CallCase> {};

TEST_P(Svc05Dialogue, ReadsOrWritesTheLines) {
    rig::Check("svc05", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Svc05Dialogue, testing::ValuesIn(Svc05Cases()), rig::CaseName);

// svc07 ---------------------------------------------------------------------

// The Call line follows the entry's line end; the test port BIOS answers AH 61.
std::string Svc07Tail(std::uint16_t ax, std::uint16_t bx) {
    return "Call   - AH : " + Hex(ax >> 8, 2) + "  AL : " + Hex(ax & 0xFF, 2) +
           "  BX : " + Hex(bx, 4) + "\nReturn - AH : 61 ";
}

CallCase Length(const std::string& name, const std::string& typed, std::uint16_t ax,
                std::uint16_t bx) {
    return {name,
            {Port("6"), Entry(kBreakTime, typed)},
            Svc07Tail(ax, bx),
            {.ax = ax, .bx = bx, .dx = 6, .bp = 0, .ds = 0, .es = 0}};
}

std::vector<CallCase> Svc07Cases() {
    std::vector<CallCase> cases = {
        Length("ZeroAsksForTheDefault", "0", 0x0700, 0x0000),
        Length("TypedLength", "25", 0x0701, 0x0019),
        Length("NegativeLengthAsItsPattern", "-1", 0x0701, 0xFFFF),
        Length("LongestLength", "32767", 0x0701, 0x7FFF),
        Length("LowSixteenBitsOfALargeNumber", "65536", 0x0700, 0x0000),
        // A length that is not a number is no length: the default break.
        Length("NotANumber", "abc", 0x0700, 0x0000),
    };
    // What the port number's line leaves is the length, taken at once.
    cases.push_back({"LengthOnThePortNumbersLine",
                     {Port("6 30"), {kBreakTime, "", ""}},
                     Svc07Tail(0x0701, 0x001E),
                     {.ax = 0x0701, .bx = 0x001E, .dx = 6, .bp = 0, .ds = 0, .es = 0}});
    return cases;
}

class Svc07Dialogue : public testing::TestWithParam<CallCase> {};

TEST_P(Svc07Dialogue, SendsTheTypedOrTheDefaultBreak) {
    rig::Check("svc07", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Svc07Dialogue, testing::ValuesIn(Svc07Cases()), rig::CaseName);

}  // namespace
}  // namespace setup_line_modem_test
