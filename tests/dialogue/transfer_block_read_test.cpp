// svc0f, the block read program: the count passed in CX and held to the
// buffer, the display in both modes over the AX that came back, and never
// past the buffer's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace transfer_block_read_test {
namespace {

using rig::Port;
using rig::Step;
namespace wire = portbios::wire;

constexpr std::uint16_t kPort = 10;  // every run types it

constexpr std::size_t kBufferBytes = 9000;
constexpr std::uint16_t kZeroFlag = 0x0040;

struct ReadCase {
    const char* name;
    std::vector<Step> steps;
    std::uint16_t cx;                   // what the port BIOS receives
    std::vector<std::uint8_t> written;  // what it puts at ES:BX
    std::uint16_t ax;                   // and answers
    std::string screen;                 // "{ESBX}" for the buffer's address
};

// A failing case is named, not dumped.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadDialogue : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadDialogue, ShowsWhatCameBack) {
    const ReadCase& c = GetParam();
    rig::TestPortBios bios;
    bios.Answer([&c](const wire::CallRequest& request) {
        wire::CallReply reply;
        reply.regs = rig::Registers(
            {.ax = c.ax, .dx = 0x600A, .flags = c.ax == 0 ? kZeroFlag : 0x0002}, request.regs);
        if (!request.windows.empty() && !c.written.empty()) {
            reply.writes.push_back({.linear = request.windows[0].linear, .bytes = c.written});
        }
        return reply;
    });
    std::string output;
    ASSERT_TRUE(rig::RunSteps("svc0f", bios, c.steps, output));

    wire::CallRequest call;
    ASSERT_TRUE(rig::ReceivedOnce(bios, {.ax = 0x0F00, .cx = c.cx, .dx = kPort}, &call));
    EXPECT_TRUE(rig::HandsOverItsBuffer(call, kBufferBytes));
    EXPECT_EQ(output, rig::ExitedPtyText(rig::WithAddress(c.screen, call.regs)))
        << rig::Printable(output);
}

std::string Head(const std::string& count) {
    return "\nEnter DX : 10\n\nEnter # bytes : " + count + "\n\nA)SCII or H)ex : ";
}

std::string CallAndReturn(const std::string& cx, const std::string& ax, int zf) {
    return "\nCall   - AH : 0F     CX : " + cx + "   ES : BX  =  {ESBX} " +
           "\nReturn - AX : " + ax + "   DH : 60     ZF : " + std::to_string(zf) + " \n";
}

std::vector<Step> Steps(const std::string& count, const std::string& mode) {
    return {Port("10"), {"Enter # bytes : ", count + "<enter>"}, {"H)ex : ", mode}};
}

const std::vector<std::uint8_t> kThreeBytes = {0x41, 0x0A, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Svc0f, ReadDialogue,
    testing::Values(ReadCase{"HexThreeBytes", Steps("10", "h"), 0x10, kThreeBytes, 3,
                             Head("10") + CallAndReturn("0010", "0003", 0) + "41  A FF "},
                    // Raw characters: the line feed acts, 0xFF shows as its glyph.
                    ReadCase{"AsciiThreeBytes", Steps("10", "a"), 0x10, kThreeBytes, 3,
                             Head("10") + CallAndReturn("0010", "0003", 0) + "A\n\u00A0"},
                    ReadCase{"NothingCameBack",
                             Steps("10", "H"),
                             0x10,
                             {},
                             0,
                             Head("10") + CallAndReturn("0010", "0000", 1)},
                    // AX is what is shown, past the count: the rest is the buffer as it
                    // was before the call.
                    ReadCase{"AxBeyondTheCount",
                             Steps("2", "h"),
                             0x02,
                             {0x78, 0x79},
                             5,
                             Head("2") + CallAndReturn("0002", "0005", 0) + "78 79  0  0  0 "},
                    ReadCase{"CountZeroStillCalls",
                             Steps("0", "a"),
                             0x00,
                             {},
                             0,
                             Head("0") + CallAndReturn("0000", "0000", 1)},
                    // Never more asked for than the buffer holds, and never more shown.
                    ReadCase{"CountAboveTheBufferIsHeld",
                             Steps("ffff", "a"),
                             0x2328,
                             {},
                             0,
                             Head("ffff") + CallAndReturn("2328", "0000", 1)},
                    ReadCase{"AxAboveTheBufferShowsTheBufferOnly",
                             Steps("10", "a"),
                             0x10,
                             {},
                             0xFFFF,
                             Head("10") + CallAndReturn("0010", "FFFF", 0) +
                                 std::string(kBufferBytes, ' ')}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace transfer_block_read_test
