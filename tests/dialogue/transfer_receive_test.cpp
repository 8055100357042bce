// svc02, svcfc and svc03, the receive and status loops: the counted loops'
// signed count, the key loop's end, the screen byte for byte and the
// registers of every call.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace transfer_receive_test {
namespace {

using rig::Port;
using rig::Repeat;
using rig::Step;
namespace wire = portbios::wire;

constexpr std::uint16_t kPort = 10;  // every run types it

// Answers that also change DX, so that a pass that does not set DX again
// shows.
std::vector<wire::CpuRegisters> Replies(std::vector<std::uint16_t> ax) {
    std::vector<wire::CpuRegisters> replies;
    for (std::uint16_t value : ax) {
        replies.push_back(rig::Registers({.ax = value, .bx = 0x1234, .cx = 0x5678, .dx = 0x7777}));
    }
    return replies;
}

struct LoopCase {
    const char* name;
    const char* program;
    std::vector<Step> steps;
    std::vector<std::uint16_t> replies;  // AX of each answer, in order
    std::string screen;
    // AX of each call: AH the function, AL what the previous call left.
    std::vector<std::uint16_t> sent;
};

// A failing case is named, not dumped.
void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.name;
}

class LoopDialogue : public testing::TestWithParam<LoopCase> {};

TEST_P(LoopDialogue, ShowsEveryPass) {
    const LoopCase& c = GetParam();
    rig::TestPortBios bios;
    for (const wire::CpuRegisters& reply : Replies(c.replies)) bios.QueueReply(reply);
    std::string output;
    ASSERT_TRUE(rig::RunSteps(c.program, bios, c.steps, output));
    EXPECT_EQ(output, rig::ExitedPtyText(c.screen)) << rig::Printable(output);

    const std::vector<wire::CallRequest> calls = bios.Calls();
    ASSERT_EQ(calls.size(), c.sent.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(calls[i].regs.ax, c.sent[i]);
        EXPECT_EQ(calls[i].regs.dx, kPort);
    }
}

const std::string kSvc02Head = "\nEnter DX : 10\nA)SCII or H)ex : \nEnter # bytes : ";
const std::string kSvcfcHead = "\nEnter DX : 10\n\nEnter # bytes : ";
const std::string kSvc03Head =
    "\nEnter DX : 10\nPress ESC to Quit, Press any key for more status\n";

Step Mode(const std::string& key) {
    return {"H)ex : ", key};
}
Step Count(const std::string& typed) {
    return {"Enter # bytes : ", typed + "<enter>"};
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopDialogue,
    testing::Values(
        LoopCase{"Svc02Hex",
                 "svc02",
                 {Port("10"), Mode("h"), Count("3")},
                 {0x6141, 0x610A, 0x8000},
                 kSvc02Head + "3\nAH : 61  AL : 41    AH : 61  AL : 0A    AH : 80  AL : 00    ",
                 {0x0200, 0x0241, 0x020A}},
        // AL as a raw character: a line feed acts, a control code shows as
        // its glyph.
        LoopCase{
            "Svc02Ascii",
            "svc02",
            {Port("10"), Mode("a"), Count("3")},
            {0x6141, 0x610A, 0x6001},
            kSvc02Head + "3\nAH : 61  AL : A     AH : 61  AL : \n     AH : 60  AL : \u263A     ",
            {0x0200, 0x0241, 0x020A}},
        // The count is typed in hex: 10 is sixteen passes.
        LoopCase{"Svc02CountIsHex",
                 "svc02",
                 {Port("10"), Mode("H"), Count("10")},
                 std::vector<std::uint16_t>(16, 0x8000),
                 kSvc02Head + "10\n" + Repeat("AH : 80  AL : 00    ", 16),
                 std::vector<std::uint16_t>(16, 0x0200)},
        LoopCase{"Svc02CountZero",
                 "svc02",
                 {Port("10"), Mode("h"), Count("0")},
                 {},
                 kSvc02Head + "0\n",
                 {}},
        // Counts from 0x8000 up read as negative and make no pass.
        LoopCase{"Svc02Count8000",
                 "svc02",
                 {Port("10"), Mode("h"), Count("8000")},
                 {},
                 kSvc02Head + "8000\n",
                 {}},
        LoopCase{"Svc02CountFFFF",
                 "svc02",
                 {Port("10"), Mode("a"), Count("FFFF")},
                 {},
                 kSvc02Head + "FFFF\n",
                 {}},
        // AH with one digit shows a blank before it.
        LoopCase{"Svcfc",
                 "svcfc",
                 {Port("10"), Count("2")},
                 {0x6141, 0x0000},
                 kSvcfcHead + "2\n\nCall   - AH : FC   Return - AL : 41 = A  AH : 61  " +
                     "\nCall   - AH : FC   Return - AL : 00 =    AH :  0  ",
                 {0xFC00, 0xFC41}},
        LoopCase{
            "SvcfcCountFFFF", "svcfc", {Port("10"), Count("ffff")}, {}, kSvcfcHead + "ffff\n", {}},
        LoopCase{"Svc03EscapeFirst",
                 "svc03",
                 {Port("10"), {"more status\nAH : 60   AL : 30   ", "<esc>"}},
                 {0x6030},
                 kSvc03Head + "AH : 60   AL : 30   ",
                 {0x0300}},
        // Any key but Escape is one more pass; a cursor key is two.
        LoopCase{"Svc03EveryOtherKeyOneMorePass",
                 "svc03",
                 {Port("10"), {"AL : 30   ", "a"}, {"AL : 31   ", "<up>"}, {"AL : 33   ", "<esc>"}},
                 {0x6030, 0x6131, 0x6232, 0x6333},
                 kSvc03Head + "AH : 60   AL : 30   AH : 61   AL : 31   AH : 62   AL : 32   " +
                     "AH : 63   AL : 33   ",
                 {0x0300, 0x0330, 0x0331, 0x0332}}),
    [](const testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace transfer_receive_test
