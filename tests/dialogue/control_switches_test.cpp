// The switch programs on a terminal: each one-key question with its default
// for unlisted keys, and the typed AL of svc21 OR-ed into AX whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/dialogue_kit.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace control_switches_test {
namespace {

using rig::Hex;
using rig::ReceivedOnce;
using rig::Registers;
using rig::RunSteps;

// Checks how a single key or a typed number ends up in AX, and that the screen reports the same
// value that is sent. The first test runs four programs from one table and derives the function
// number, the question and the spacing of the Call line from the program's name. The second test
// follows a typed number into AX. Both queue the reply before the program starts and compare the
// whole output before they look at the received call.
struct SwitchCase {
    const char* program;
    const char* key;
    std::uint8_t al;
};

// The default depends on the program: unlisted keys give 0, Disable, in svc22 and svc20, but 1,
// Resume, in svc18 and svc17.
TEST(SwitchDialogue, EachKeyGivesItsALAndEveryOtherKeyTheDefault) {
    const SwitchCase cases[] = {
        {"svc22", "E", 0x01},       {"svc22", "e", 0x01},     {"svc22", "D", 0x00},
        {"svc22", "X", 0x00},       {"svc22", "1", 0x00},     {"svc20", "e", 0x01},
        {"svc20", "d", 0x00},       {"svc20", "<esc>", 0x00}, {"svc18", "P", 0x00},
        {"svc18", "p", 0x00},       {"svc18", "R", 0x01},     {"svc18", "Z", 0x01},
        {"svc18", "0", 0x01},       {"svc17", "p", 0x00},     {"svc17", "r", 0x01},
        {"svc17", "<enter>", 0x01},
    };
    for (const SwitchCase& c : cases) {
        const std::string program = c.program;
        SCOPED_TRACE(program + " " + c.key);
        const bool enable_disable = program == "svc22" || program == "svc20";
        // The name's digits are the function number in hexadecimal: svc22 gives 0x22. A program
        // added to the table needs such a name, since std::stoi throws when it finds no digits.
        const std::uint8_t ah =
            static_cast<std::uint8_t>(std::stoi(program.substr(3), nullptr, 16));
        const char* question = enable_disable       ? "\nD)isable    E)nable  : "
                               : program == "svc18" ? "\nRX P)ause   R)esume  : "
                                                    : "\nTX P)ause   R)esume  : ";
        rig::TestPortBios bios;
        bios.QueueReply(Registers({.ax = 0x5A00, .dx = 2}));
        std::string output;
        // The step waits for the question without its leading newline, which question + 1 skips;
        // the expected output below keeps it.
        ASSERT_TRUE(
            RunSteps(program, bios, {{"Enter DX : ", "2<enter>"}, {question + 1, c.key}}, output));
        const std::string call = "\nCall   - AH : " + Hex(ah, 2) +
                                 (enable_disable ? "     AL : " : "  AL : ") + Hex(c.al, 2);
        EXPECT_EQ(output, rig::ExitedPtyText(std::string("\nEnter DX : 2\n") + question + call +
                                             "\nReturn - AH : 5A"))
            << rig::Printable(output);
        EXPECT_TRUE(ReceivedOnce(bios, {.ax = (ah << 8) | c.al, .bx = 0, .dx = 2}));
    }
}

// The number is not cut to a byte first, so its high bits reach AH: 1000 is 0x03E8, and 0x2100 |
// 0x03E8 is 0x23E8.
TEST(Svc21Dialogue, TheTypedValueIsOredIntoAXWhole) {
    struct Case {
        const char* typed;
        std::uint16_t ax_sent;
        const char* why;
    };
    const Case cases[] = {
        {"5", 0x2105, "AH 21, AL the value"},
        {"256", 0x2100, "the high byte's 1 is in AH already"},
        {"1000", 0x23E8, "function 0x23 goes out"},
        {"-1", 0xFFFF, "every bit set"},
        {"abc", 0x2100, "nothing read: AL stays 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + ": " + c.why);
        rig::TestPortBios bios;
        bios.QueueReply(Registers({.ax = 0x0064, .dx = 7}));
        std::string output;
        const std::string line = std::string(c.typed) + "<enter>";
        ASSERT_TRUE(
            RunSteps("svc21", bios, {{"Enter DX : ", "7<enter>"}, {"Enter AL : ", line}}, output));
        // AH is taken from the combined value, so the Call line for 1000 has to show 23, the
        // function that is really sent, and not 21.
        EXPECT_EQ(output, rig::ExitedPtyText(std::string("\nEnter DX : 7\n\nEnter AL : ") +
                                             c.typed + "\n\nCall   - AH : " +
                                             Hex(c.ax_sent >> 8, 2) + "\nReturn - AX : 0064 "))
            << rig::Printable(output);
        EXPECT_TRUE(ReceivedOnce(bios, {.ax = c.ax_sent, .dx = 7}));
    }
}

}  // namespace
}  // namespace control_switches_test
