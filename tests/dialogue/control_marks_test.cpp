// The water-mark and count programs on a terminal: their menus, the keys
// that repeat them, the mark typed in hexadecimal, and the lines around the
// one call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dialogue_kit.h"
#include "tests/support/program_prompts.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace control_marks_test {
namespace {

using rig::Hex;
using rig::ReceivedOnce;
using rig::Registers;
using rig::Repeat;
using rig::RunSteps;
using rig::Step;

// Plays scripted keys to three programs against a test port BIOS, then compares the complete
// terminal output and the registers that arrived. The tests share one course: queue a reply, list
// the prompts with the keys that answer them, let RunSteps play the list, check the text, check
// the call. The reply has to be queued before the program runs, and the steps have to follow the
// order in which the prompts appear. The selection sits in the low byte of AX under the function
// number, and that one value feeds both the expected Call line and the register check.
struct SetCase {
    const char* name;
    // The order matters: the last key selects the mark, and those before it are unlisted keys that
    // bring the menu back.
    std::vector<std::string> menu_keys;  // each typed once the menu is shown
    // Kept apart from the number of keys because a cursor key delivers two codes. With <down> and
    // then c, the menu appears at the start, after the 0 and after the 0x50: three menus for two
    // entries.
    std::size_t menus;                   // how often the menu is printed
    // Read as hexadecimal, with or without 0x: 10 means 0x0010 here, while the same text at the DX
    // prompt is decimal 10.
    const char* mark_line;               // typed at the mark entry, Enter added
    std::uint16_t ax_sent;
    // The low 16 bits of the typed number, so 0x1FFFF is cut to 0xFFFF.
    std::uint16_t bx_sent;
};

TEST(Svc1cDialogue, SendsTheSelectedMarkAndShowsTheReturnedAH) {
    const SetCase cases[] = {
        {"C and ff", {"C"}, 1, "ff", 0x1C02, 0x00FF},
        {"lower-case a, short mark padded", {"a"}, 1, "10", 0x1C00, 0x0010},
        {"unlisted keys repeat the menu", {"x", "1", "<enter>", "b"}, 4, "0E00", 0x1C01, 0x0E00},
        // 0, then the scan code 0x50 ('P'): two keys, neither listed.
        {"a cursor key is two unlisted keys", {"<down>", "c"}, 3, "1", 0x1C02, 0x0001},
        {"0x prefix, value above 16 bits", {"A"}, 1, "0x1FFFF", 0x1C00, 0xFFFF},
        {"a mark that does not parse is zero", {"B"}, 1, "zz", 0x1C01, 0x0000},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        rig::TestPortBios bios;
        // AH comes back as FF, not as the 1C that was sent, so a program that printed its own AH
        // again would fail on the Return line.
        bios.QueueReply(Registers({.ax = 0xFF00 | (c.ax_sent & 0xFF), .bx = c.bx_sent, .dx = 10}));
        std::vector<Step> steps = {{"Enter DX : ", "10<enter>"}};
        // One step for a key, not for a printed menu: the extra menu that a cursor key causes has
        // no step of its own.
        for (const std::string& key : c.menu_keys) steps.push_back({"High Water : ", key});
        const std::string mark = std::string(c.mark_line) + "<enter>";
        steps.push_back({"Enter New water mark : ", mark});
        std::string output;
        ASSERT_TRUE(RunSteps("svc1c", bios, steps, output));

        const std::string call = "\nCall   - AH : 1C   AL : " + Hex(c.ax_sent & 0xFF, 2) +
                                 "   BX : " + Hex(c.bx_sent, 4);
        // The mark appears twice in different forms, as typed in the echo and padded in the Call
        // line: 10, then 0010. Because the text is compared whole, one menu too many or too few
        // also fails.
        EXPECT_EQ(output, rig::ExitedPtyText("\nEnter DX : 10\n" +
                                             Repeat(rig::prompts::kSetMarkMenu, c.menus) +
                                             "\nEnter New water mark : " + c.mark_line + "\n" +
                                             call + "\nReturn - AH : FF"))
            << rig::Printable(output);
        EXPECT_TRUE(ReceivedOnce(bios, {.ax = c.ax_sent, .bx = c.bx_sent, .dx = 10}));
    }
}

TEST(Svc1bDialogue, ReadsTheSelectedMarkAndShowsAXBXDHAndTheZeroFlag) {
    struct Case {
        const char* name;
        std::vector<std::string> menu_keys;
        std::uint16_t ax_sent;
        // 0x0040 holds the zero flag's bit alone and 0xFFBF is its complement. A program that
        // tested the whole flags word for nonzero would show ZF : 1 for 0xFFBF and fail.
        std::uint16_t flags_back;
        const char* return_line;
    };
    const Case cases[] = {
        {"A", {"A"}, 0x1B00, 0x0040, "\nReturn - AX : 1000   BX : 0E00   DH : 60   ZF : 1"},
        {"lower-case b",
         {"b"},
         0x1B01,
         0xFFBF,
         "\nReturn - AX : 1000   BX : 0E00   DH : 60   ZF : 0"},
        {"unlisted keys repeat the menu, then C",
         {"d", "q", "C"},
         0x1B02,
         0x0000,
         "\nReturn - AX : 1000   BX : 0E00   DH : 60   ZF : 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::TestPortBios bios;
        // The line shows just the high byte of DX, so 0x600A has to appear as DH : 60.
        bios.QueueReply(
            Registers({.ax = 0x1000, .bx = 0x0E00, .dx = 0x600A, .flags = c.flags_back}));
        std::vector<Step> steps = {{"Enter DX : ", "10<enter>"}};
        for (const std::string& key : c.menu_keys) steps.push_back({"High Water : ", key});
        std::string output;
        ASSERT_TRUE(RunSteps("svc1b", bios, steps, output));

        const std::string call = "\nCall   - AH : 1B     AL : " + Hex(c.ax_sent & 0xFF, 2);
        // The number of keys can stand for the number of menus because the keys in these cases are
        // single codes: d, q and C give three menus. A case with a cursor key would need its own
        // count.
        EXPECT_EQ(output,
                  rig::ExitedPtyText("\nEnter DX : 10\n" +
                                     Repeat(rig::prompts::kGetMarkMenu, c.menu_keys.size()) + call +
                                     c.return_line))
            << rig::Printable(output);
        EXPECT_TRUE(ReceivedOnce(bios, {.ax = c.ax_sent, .bx = 0, .dx = 10}));
    }
}

// The question is put once: an unlisted key is an answer here, not a reason to ask again. The
// digit 2 gives AL 0, which shows that the key is not read as a number.
TEST(SvcfdDialogue, AAndBSelectTheCountsAndAnyOtherKeyZero) {
    struct Case {
        const char* key;
        std::uint8_t al;
    };
    const Case cases[] = {{"A", 2}, {"a", 2}, {"B", 1},      {"b", 1},
                          {"C", 0}, {"2", 0}, {"<enter>", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        rig::TestPortBios bios;
        bios.QueueReply(Registers({.ax = 0xFD00, .cx = 0x0123, .dx = 3}));
        std::string output;
        ASSERT_TRUE(RunSteps("svcfd", bios, {{"Enter DX : ", "3<enter>"}, {"B) Tx count ", c.key}},
                             output));
        EXPECT_EQ(output, rig::ExitedPtyText("\nEnter DX : 3\n\nA) RX count   B) Tx count "
                                             "\nCall   - AH : FD     AL : " +
                                             Hex(c.al, 2) + "\nReturn - CX : 0123 "))
            << rig::Printable(output);
        EXPECT_TRUE(ReceivedOnce(bios, {.ax = 0xFD00 | c.al, .dx = 3}));
    }
}

}  // namespace
}  // namespace control_marks_test
