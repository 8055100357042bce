// svc1e and svcfe, flow control and pacing: every menu key and the bits it
// puts in BH, BL and AL, the XON/XOFF question and entries, menus shown again
// on a wrong key, svcfe passing a key's own code, and the lines byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dialogue_kit.h"
#include "tests/support/program_prompts.h"
#include "tests/support/text.h"

namespace setup_line_flow_test {
namespace {

using rig::CallCase;
using rig::Entry;
using rig::Hex;
using rig::Key;
using rig::Port;
using rig::Step;

using namespace rig::prompts;

// svc1e ---------------------------------------------------------------------

// The test port BIOS answers AH 61.
std::string Svc1eTail(std::uint16_t bx, std::uint16_t cx) {
    return "\nCall   - AH : 1E  BH : " + Hex(bx >> 8, 2) + "  BL : " + Hex(bx & 0xFF, 2) +
           "  CH : " + Hex(cx >> 8, 2) + "  CL : " + Hex(cx & 0xFF, 2) + "\nReturn - AH : 61";
}

// `characters`: the exchanges between the software and the receive menu.
CallCase Flow(const std::string& name, const std::string& software,
              const std::vector<Step>& characters, const std::string& receive,
              const std::string& transmit, std::uint16_t bx, std::uint16_t cx) {
    std::vector<Step> exchanges = {Port("5"), Key(kSoftware, software)};
    exchanges.insert(exchanges.end(), characters.begin(), characters.end());
    exchanges.push_back(Key(kReceive, receive));
    exchanges.push_back(Key(kTransmit, transmit));
    return {name, exchanges, Svc1eTail(bx, cx), {.ax = 0x1E00, .bx = bx, .cx = cx, .dx = 5}};
}

std::vector<Step> NewCharacters(const std::string& xon, const std::string& xoff) {
    return {Key(kNewCharacters, "y"), Entry(kXon, xon), Entry(kXoff, xoff)};
}

std::vector<CallCase> Svc1eCases() {
    std::vector<CallCase> cases = {
        // Every key of the three menus; no question without software flow.
        Flow("NoFlowAsksNoQuestion", "N", {}, "N", "N", 0x0000, 0x0000),
        Flow("TransmitNewCharsDtrCtsDcd", "T", NewCharacters("11", "13"), "D", "E", 0x0191, 0x1311),
        Flow("BothKeepCharsAllLines", "b", {Key(kNewCharacters, "x")}, "B", "G", 0x03B3, 0x0000),
        Flow("ReceiveRtsCts", "R",
             {Key(kNewCharacters, "Y"), Entry(kXon, "1ff"), Entry(kXoff, "13")}, "r", "a", 0x0212,
             0x13FF),
        Flow("DtrDsr", "n", {}, "d", "B", 0x0021, 0x0000),
        Flow("TransmitNoNewCharsRtsDcd", "t", {Key(kNewCharacters, "N")}, "R", "c", 0x0182, 0x0000),
        Flow("PrefixAndNegativeCharacters", "B", NewCharacters("0x7e", "-1"), "n", "D", 0x0330,
             0xFF7E),
        // An XON that is not a number leaves CL at 0, and the XOFF entry then
        // fails at once on the same text, without waiting for a line.
        Flow("CharactersThatAreNoNumbers", "R",
             {Key(kNewCharacters, "y"), Entry(kXon, "zz"), {kXoff, "", ""}}, "B", "F", 0x02A3,
             0x0000),
        Flow("EnterDeclinesNewCharacters", "T", {Key(kNewCharacters, "<enter>")}, "N", "f", 0x01A0,
             0x0000),
    };

    // A wrong key brings its menu back, whole, and what earlier menus set
    // stands; H to M lie between the transmit menu's G and N.
    cases.push_back(
        {"WrongKeysRepeatTheirMenu",
         {Port("5"), Key(kSoftware, "x"), Key(kSoftware, "d"), Key(kSoftware, "T"),
          Key(kNewCharacters, "Y"), Entry(kXon, "11"), Entry(kXoff, "13"), Key(kReceive, "T"),
          Key(kReceive, "d"), Key(kTransmit, "H"), Key(kTransmit, "m"), Key(kTransmit, "n")},
         Svc1eTail(0x0101, 0x1311),
         {.ax = 0x1E00, .bx = 0x0101, .cx = 0x1311, .dx = 5}});

    // Nothing is discarded after the character entries: a key typed behind
    // the XOFF entry's Enter answers the receive menu.
    cases.push_back({"KeyTypedAheadAfterTheEntries",
                     {Port("5"),
                      Key(kSoftware, "B"),
                      Key(kNewCharacters, "Y"),
                      Entry(kXon, "11"),
                      {kXoff, "13<enter>b", "13\n"},
                      Key(kReceive, ""),
                      Key(kTransmit, "A")},
                     Svc1eTail(0x0313, 0x1311),
                     {.ax = 0x1E00, .bx = 0x0313, .cx = 0x1311, .dx = 5}});
    return cases;
}

class Svc1eDialogue : public testing::TestWithParam<CallCase> {};

TEST_P(Svc1eDialogue, BuildsTheFlowSettingsFromItsMenus) {
    rig::Check("svc1e", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Svc1eDialogue, testing::ValuesIn(Svc1eCases()), rig::CaseName);

// svcfe ---------------------------------------------------------------------

// Nothing is printed after the call.
CallCase Pacing(const std::string& name, const std::string& key, std::uint8_t al) {
    return {name,
            {Port("7"), Key(kPacing, key)},
            "\nCall   - AH : FE     AL : " + Hex(al, 2),
            {.ax = static_cast<std::uint16_t>(0xFE00 | al), .dx = 7}};
}

std::vector<CallCase> PacingCases() {
    return {
        Pacing("None", "A", 0x00),
        Pacing("Receive", "B", 0x40),
        Pacing("ReceiveLowerCase", "b", 0x40),
        Pacing("Transmit", "c", 0x80),
        Pacing("Both", "D", 0xC0),
        // Any other key passes its own code, folded to upper case.
        Pacing("OtherLetter", "X", 0x58),
        Pacing("OtherLowerCaseLetter", "e", 0x45),
        Pacing("Digit", "1", 0x31),
        Pacing("Escape", "<esc>", 0x1B),
        Pacing("CursorKeyPassesItsZero", "<up>", 0x00),
    };
}

class SvcfeDialogue : public testing::TestWithParam<CallCase> {};

TEST_P(SvcfeDialogue, PassesThePacingByte) {
    rig::Check("svcfe", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, SvcfeDialogue, testing::ValuesIn(PacingCases()), rig::CaseName);

}  // namespace
}  // namespace setup_line_flow_test
