// svc01, the character send program: both entry modes and both sources of
// bytes, each end condition, the screen byte for byte and the byte each call
// carried; and the long runs, scripted.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace transfer_send_test {
namespace {

using rig::Hex;
using rig::Port;
using rig::Repeat;
using rig::Step;
namespace wire = portbios::wire;

constexpr std::uint16_t kPort = 10;  // every run types it

// The port BIOS answers AH 60 with AL as given, and changes DX and BX, so
// that a pass that does not set DX again shows.
wire::CpuRegisters Answered(const wire::CallRequest& request) {
    return rig::Registers({.ax = 0x6000 | (request.regs.ax & 0xFF), .bx = 0x1234, .dx = 0x7777},
                          request.regs);
}

const std::string kMenus =
    "\nEnter DX : 10\n\nA)SCII or H)ex : \nSpecify   D)ata to send    N)umber of bytes to send : ";
const std::string kHexData = kMenus + "\nEnter 0xFFFF to Quit";
const std::string kAsciiData = kMenus + "\nEnter ESC to Quit ";
const std::string kPrompt = "\nEnter byte : ";

std::string Counted(const std::string& typed) {
    return kMenus + "\nEnter Number of Bytes to Send : " + typed + "\n\nSpecify Byte to Send : ";
}

// What a pass shows for a byte sent in hex mode: Send in upper case, the
// returned AL in lower case.
std::string HexSent(std::uint8_t byte) {
    return "      Send - " + Hex(byte, 2) +
           " Return - AL : " + Hex(byte, 2, rig::LetterCase::kLower) + "   AH : 60";
}

// The same in ASCII mode, `shown` being the byte as the screen shows it.
std::string AsciiSent(const std::string& shown) {
    return "Send - " + shown + " Return - AL : " + shown + "   AH : 60";
}

struct SendCase {
    const char* name;
    std::vector<Step> steps;
    std::string screen;
    std::vector<std::uint8_t> sent;  // AL of each call, in order
};

// A failing case is named, not dumped.
void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class SendDialogue : public testing::TestWithParam<SendCase> {};

TEST_P(SendDialogue, ShowsEachByteAsItGoes) {
    const SendCase& c = GetParam();
    rig::TestPortBios bios;
    bios.AnswerRegisters(Answered);
    std::string output;
    ASSERT_TRUE(rig::RunSteps("svc01", bios, c.steps, output));
    EXPECT_EQ(output, rig::ExitedPtyText(c.screen)) << rig::Printable(output);

    const std::vector<wire::CallRequest> calls = bios.Calls();
    ASSERT_EQ(calls.size(), c.sent.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(calls[i].regs.ax, 0x0100 | c.sent[i]);
        EXPECT_EQ(calls[i].regs.dx, kPort);
        // The set is the program's one set: what a call left stays.
        EXPECT_EQ(calls[i].regs.bx, i == 0 ? 0 : 0x1234);
    }
}

const Step kHex{"H)ex : ", "h"};
const Step kAscii{"H)ex : ", "x"};  // any key but H
const Step kData{"bytes to send : ", "d"};
const Step kCount{"bytes to send : ", "N"};

Step CountEntry(const std::string& typed) {
    return {"Enter Number of Bytes to Send : ", typed + "<enter>"};
}
Step ByteEntry(const std::string& keys) {
    return {"Specify Byte to Send : ", keys};
}

INSTANTIATE_TEST_SUITE_P(
    Svc01, SendDialogue,
    testing::Values(
        // Values wider than a byte send their low byte; several values on
        // one line are taken one per pass without waiting.
        SendCase{"HexDataEndsAtFFFF",
                 {Port("10"),
                  kHex,
                  kData,
                  {"Enter byte : ", "41<enter>"},
                  {"Enter byte : ", "141 80 ff<enter>"},
                  {"ff   AH : 60\nEnter byte : ", "ffff<enter>"}},
                 kHexData + kPrompt + "41\n" + HexSent(0x41) + kPrompt + "141 80 ff\n" +
                     HexSent(0x41) + kPrompt + HexSent(0x80) + kPrompt + HexSent(0xFF) + kPrompt +
                     "ffff\n",
                 {0x41, 0x41, 0x80, 0xFF}},
        SendCase{"HexDataEndsAtMinusOne",
                 {Port("10"), kHex, kData, {"Enter byte : ", "-1<enter>"}},
                 kHexData + kPrompt + "-1\n",
                 {}},
        // A value that is no number sends nothing, and the rest of its line
        // goes with it: the next pass waits for a new line.
        SendCase{"HexDataMistypedValueSendsNothing",
                 {Port("10"),
                  kHex,
                  kData,
                  {"Enter byte : ", "41 zz 42<enter>"},
                  {"Enter byte : \nEnter byte : ", "43<enter>"},
                  {"Enter byte : ", "0xFFFF<enter>"}},
                 kHexData + kPrompt + "41 zz 42\n" + HexSent(0x41) + kPrompt + kPrompt + "43\n" +
                     HexSent(0x43) + kPrompt + "0xFFFF\n",
                 {0x41, 0x43}},
        // Each code a key gives is a pass: Enter is 0x0D, a cursor key 0x00
        // and then its scan code.
        SendCase{"AsciiDataEndsAtEscape",
                 {Port("10"),
                  kAscii,
                  {"bytes to send : ", "q"},
                  {"Quit \nEnter byte : ", "a<enter><up>"},
                  {"AL : H   AH : 60\nEnter byte : ", "<esc>"}},
                 kAsciiData + kPrompt + AsciiSent("a") + kPrompt + AsciiSent("\r") + kPrompt +
                     AsciiSent(" ") + kPrompt + AsciiSent("H") + kPrompt,
                 {0x61, 0x0D, 0x00, 0x48}},
        SendCase{"AsciiDataEscapeFirst",
                 {Port("10"), kAscii, kData, {"Quit \nEnter byte : ", "<esc>"}},
                 kAsciiData + kPrompt,
                 {}},
        // The count is typed in hex: 10 is sixteen passes.
        SendCase{"HexCountRepeatsTheValue",
                 {Port("10"), {"H)ex : ", "H"}, kCount, CountEntry("10"), ByteEntry("141<enter>")},
                 Counted("10") + "141\n" + Repeat(kPrompt + HexSent(0x41), 16),
                 std::vector<std::uint8_t>(16, 0x41)},
        SendCase{"AsciiCountRepeatsTheKey",
                 {Port("10"),
                  {"H)ex : ", "a"},
                  {"bytes to send : ", "n"},
                  CountEntry("2"),
                  ByteEntry("z")},
                 Counted("2") + "z" + Repeat(kPrompt + AsciiSent("z"), 2),
                 {'z', 'z'}},
        SendCase{"CountZeroSendsNothing",
                 {Port("10"), kHex, kCount, CountEntry("0"), ByteEntry("41<enter>")},
                 Counted("0") + "41\n",
                 {}},
        SendCase{"HexCountOfFFFFValueEndsAtOnce",
                 {Port("10"), kHex, kCount, CountEntry("5"), ByteEntry("ffff<enter>")},
                 Counted("5") + "ffff\n" + kPrompt,
                 {}},
        SendCase{"AsciiCountOfEscapeEndsAtOnce",
                 {Port("10"), kAscii, kCount, CountEntry("5"), ByteEntry("<esc>")},
                 Counted("5") + "\u2190" + kPrompt,
                 {}},
        // A count that is no number sends nothing at all (its text then
        // fails the hex byte's entry too, at once).
        SendCase{"HexMistypedCountSendsNothing",
                 {Port("10"), kHex, kCount, CountEntry("zz")},
                 Counted("zz"),
                 {}},
        // A byte that is no number is not sent as 0x00, count times.
        SendCase{"HexMistypedByteSendsNothing",
                 {Port("10"), kHex, kCount, CountEntry("3"), ByteEntry("zz<enter>")},
                 Counted("3") + "zz\n",
                 {}},
        SendCase{"AsciiMistypedCountSendsNothing",
                 {Port("10"), kAscii, kCount, CountEntry("zz"), ByteEntry("q")},
                 Counted("zz") + "q",
                 {}}),
    [](const testing::TestParamInfo<SendCase>& info) { return info.param.name; });

// Runs long enough to count their passes, with the keys from a script.
struct ScriptedCase {
    const char* name;
    std::string input;
    std::size_t calls;
    std::string last_lines;  // how the screen ends
};

void PrintTo(const ScriptedCase& c, std::ostream* os) {
    *os << c.name;
}

class SendScripted : public testing::TestWithParam<ScriptedCase> {};

TEST_P(SendScripted, MakesAsManyPassesAsAllowed) {
    const ScriptedCase& c = GetParam();
    rig::TestPortBios bios;
    bios.AnswerRegisters(Answered);
    std::string output;
    ASSERT_TRUE(rig::RunScripted("svc01", bios, c.input, output));
    EXPECT_EQ(bios.Calls().size(), c.calls);
    ASSERT_GE(output.size(), c.last_lines.size());
    EXPECT_EQ(output.substr(output.size() - c.last_lines.size()), c.last_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Svc01, SendScripted,
    testing::Values(
        // The count is unsigned: 0x8000 is that many passes.
        ScriptedCase{"CountFrom8000IsUnsigned", "10\nHN8000\n41\n", 0x8000,
                     kPrompt + HexSent(0x41) + kPrompt + HexSent(0x41)},
        // With no end key, data mode stops after 65535 passes, leaving the
        // last key unread.
        ScriptedCase{"DataModeStopsAfter65535Passes", "10\nxd" + std::string(65536, 'A'), 65535,
                     kPrompt + AsciiSent("A") + kPrompt + AsciiSent("A")},
        // The end of the input ends the loop, like the end key.
        ScriptedCase{"HexDataEndsWithTheInput", "10\nhd41\n", 1,
                     kPrompt + HexSent(0x41) + kPrompt}),
    [](const testing::TestParamInfo<ScriptedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace transfer_send_test
