// svc0e, the block write program: every path to the block (the pattern, a
// repeated byte, typed values, typed keys), the buffer as the port BIOS
// received it with CX, the screen byte for byte; and entries that would run
// past the buffer's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace transfer_block_write_test {
namespace {

using rig::Port;
using rig::Step;
namespace wire = portbios::wire;

constexpr std::uint16_t kPort = 10;  // every run types it

constexpr std::size_t kBufferBytes = 0x5000;
constexpr std::uint16_t kZeroFlag = 0x0040;

// The buffer before any entry: blank to tilde, again and again.
std::vector<std::uint8_t> Pattern() {
    std::vector<std::uint8_t> bytes(kBufferBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 95 + 32);
    return bytes;
}

std::vector<std::uint8_t> PatternStart(std::size_t count) {
    std::vector<std::uint8_t> bytes = Pattern();
    bytes.resize(count);
    return bytes;
}

// The port BIOS takes the whole block: AX the count, DH 61, ZF when it is 0.
wire::CpuRegisters Answered(const wire::CallRequest& request) {
    return rig::Registers(
        {.ax = request.regs.cx, .dx = 0x61AA, .flags = request.regs.cx == 0 ? kZeroFlag : 0x0002},
        request.regs);
}

const std::string kMenus =
    "\nEnter DX : 10\n\nA)SCII or H)ex : \nSpecify   D)ata to send    N)umber of bytes to send : ";
const std::string kHexString = kMenus + "\nEnter string - Enter 0xFFFF to quit\n\n";
const std::string kAsciiString = kMenus + "\nEnter string - Hit <ESC> to quit\n\n";

std::string Counted(const std::string& typed) {
    return kMenus + "\nEnter Number of Bytes to Send (in hex) : " + typed +
           "\n\nR)andom Data   S)pecify Data : ";
}

std::string CallAndReturn(std::uint16_t cx) {
    const std::string count = rig::Hex(cx, 4);
    return "\nCall   - AH : 0E     AL : 00   CX : " + count + "   ES : BX  =  {ESBX} " +
           "\nReturn - AX : " + count + "   DH : 61   ZF : " + (cx == 0 ? "1" : "0") + " ";
}

struct WriteCase {
    const char* name;
    std::vector<Step> steps;
    std::string screen;  // up to the Call line
    std::vector<std::uint8_t> block;
};

// A failing case is named, not dumped.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

// Success when the run made one call with the block in the program's buffer,
// CX its length and the pattern in the rest of the buffer.
testing::AssertionResult WroteBlock(const rig::TestPortBios& bios,
                                    const std::vector<std::uint8_t>& block) {
    wire::CallRequest call;
    const auto cx = static_cast<std::uint16_t>(block.size());
    if (auto once = rig::ReceivedOnce(bios, {.ax = 0x0E00, .cx = cx, .dx = kPort}, &call); !once) {
        return once;
    }
    if (auto handed = rig::HandsOverItsBuffer(call, kBufferBytes); !handed) return handed;
    // Only what the function reads travels: the block at ES:BX, the rest
    // of the buffer's window left out (it arrives as zeros).
    std::vector<std::uint8_t> expected(kBufferBytes, 0);
    std::copy(block.begin(), block.end(), expected.begin());
    if (call.windows[0].bytes != expected) {
        return testing::AssertionFailure() << "the window is not the block and nothing after it";
    }
    return testing::AssertionSuccess();
}

class WriteDialogue : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteDialogue, HandsOverTheBlock) {
    const WriteCase& c = GetParam();
    rig::TestPortBios bios;
    bios.AnswerRegisters(Answered);
    std::string output;
    ASSERT_TRUE(rig::RunSteps("svc0e", bios, c.steps, output));
    EXPECT_TRUE(WroteBlock(bios, c.block));
    wire::CallRequest call;
    ASSERT_TRUE(rig::ReceivedOnce(bios, {}, &call));
    const std::string screen = c.screen + CallAndReturn(static_cast<std::uint16_t>(c.block.size()));
    EXPECT_EQ(output, rig::ExitedPtyText(rig::WithAddress(screen, call.regs)))
        << rig::Printable(output);
}

const Step kHex{"H)ex : ", "h"};
const Step kAscii{"H)ex : ", "a"};
const Step kData{"bytes to send : ", "d"};
const Step kCount{"bytes to send : ", "n"};

Step CountEntry(const std::string& typed) {
    return {"(in hex) : ", typed + "<enter>"};
}
Step Source(const std::string& key) {
    return {"S)pecify Data : ", key};
}

INSTANTIATE_TEST_SUITE_P(
    Svc0e, WriteDialogue,
    testing::Values(
        WriteCase{"PatternOnce",
                  {Port("10"), kAscii, kCount, CountEntry("5f"), Source("r")},
                  Counted("5f") + "r",
                  PatternStart(0x5F)},
        // Any key but S takes the pattern; the 96th byte is a blank again.
        WriteCase{"PatternWrapsToBlank",
                  {Port("10"), kHex, kCount, CountEntry("60"), Source("x")},
                  Counted("60") + "x",
                  PatternStart(0x60)},
        WriteCase{"CountZeroStillCalls",
                  {Port("10"), kAscii, kCount, CountEntry("0"), Source("R")},
                  Counted("0") + "R",
                  {}},
        // A count beyond the buffer is held to it.
        WriteCase{"CountAboveTheBufferIsHeld",
                  {Port("10"), kAscii, kCount, CountEntry("FFFF"), Source("r")},
                  Counted("FFFF") + "r",
                  Pattern()},
        WriteCase{"RepeatedHexByte",
                  {Port("10"),
                   kHex,
                   kCount,
                   CountEntry("3"),
                   Source("s"),
                   {"Enter Data Byte : ", "141<enter>"}},
                  Counted("3") + "s\nEnter Data Byte : 141\n",
                  {0x41, 0x41, 0x41}},
        // A data byte that is no number empties the block; the call is made.
        WriteCase{"MistypedHexByteSendsNothing",
                  {Port("10"),
                   kHex,
                   kCount,
                   CountEntry("3"),
                   Source("s"),
                   {"Enter Data Byte : ", "zz<enter>"}},
                  Counted("3") + "s\nEnter Data Byte : zz\n",
                  {}},
        WriteCase{
            "RepeatedKey",
            {Port("10"), kAscii, kCount, CountEntry("2"), Source("S"), {"Enter Data Byte : ", "z"}},
            Counted("2") + "S\nEnter Data Byte : z",
            {'z', 'z'}},
        WriteCase{"AsciiStringEnterIsCrLf",
                  {Port("10"), kAscii, kData, {"to quit\n\n", "AB<enter>"}, {"AB\n", "<esc>"}},
                  kAsciiString + "AB\n",
                  {0x41, 0x42, 0x0D, 0x0A}},
        // Backspace and Tab are bytes like any other, echoed as they act; a
        // cursor key is two bytes, 0x00 and its scan code.
        WriteCase{"AsciiStringControlAndCursorKeys",
                  {Port("10"), kAscii, kData, {"to quit\n\n", "<bs><tab><up>"}, {"\t H", "<esc>"}},
                  kAsciiString + "\b\t H",
                  {0x08, 0x09, 0x00, 0x48}},
        WriteCase{"AsciiStringEscapeFirst",
                  {Port("10"), kAscii, kData, {"to quit\n\n", "<esc>"}},
                  kAsciiString,
                  {}},
        WriteCase{
            "HexStringValues",
            {Port("10"), kHex, kData, {"to quit\n\n", "41 42 141<enter>"}, {"141\n", "-1<enter>"}},
            kHexString + "41 42 141\n-1\n",
            {0x41, 0x42, 0x41}},
        // A value that is no number stores nothing and takes the rest of its
        // line with it; the entry goes on with the next line.
        WriteCase{"HexStringMistypedValue",
                  {Port("10"),
                   kHex,
                   kData,
                   {"to quit\n\n", "41 zz 42<enter>"},
                   {"zz 42\n", "43<enter>"},
                   {"43\n", "FFFF<enter>"}},
                  kHexString + "41 zz 42\n43\nFFFF\n",
                  {0x41, 0x43}},
        WriteCase{"HexStringQuitFirst",
                  {Port("10"), kHex, kData, {"to quit\n\n", "0xFFFF<enter>"}},
                  kHexString + "0xFFFF\n",
                  {}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// Entries that reach the buffer's end, from a script: the entry ends there.
struct FullCase {
    const char* name;
    std::string input;
    std::vector<std::uint8_t> block;
};

void PrintTo(const FullCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteScripted : public testing::TestWithParam<FullCase> {};

TEST_P(WriteScripted, EndsTheEntryAtTheBuffersEnd) {
    const FullCase& c = GetParam();
    rig::TestPortBios bios;
    bios.AnswerRegisters(Answered);
    std::string output;
    ASSERT_TRUE(rig::RunScripted("svc0e", bios, c.input, output));
    EXPECT_TRUE(WroteBlock(bios, c.block));
    wire::CallRequest call;
    ASSERT_TRUE(rig::ReceivedOnce(bios, {}, &call));
    const std::string tail =
        rig::WithAddress(CallAndReturn(static_cast<std::uint16_t>(c.block.size())), call.regs);
    ASSERT_GE(output.size(), tail.size());
    EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(
    Svc0e, WriteScripted,
    testing::Values(
        FullCase{"KeysFillTheBuffer", "10\nad" + std::string(kBufferBytes, 'k') + "more\x1b",
                 std::vector<std::uint8_t>(kBufferBytes, 'k')},
        // An Enter needs two bytes; in the last one it is not stored.
        FullCase{"EnterInTheLastByte", "10\nad" + std::string(kBufferBytes - 1, 'k') + "\rmore\x1b",
                 std::vector<std::uint8_t>(kBufferBytes - 1, 'k')},
        FullCase{"ValuesFillTheBuffer", "10\nhd" + rig::Repeat("6B ", kBufferBytes) + "41 FFFF\n",
                 std::vector<std::uint8_t>(kBufferBytes, 'k')}),
    [](const testing::TestParamInfo<FullCase>& info) { return info.param.name; });

}  // namespace
}  // namespace transfer_block_write_test
