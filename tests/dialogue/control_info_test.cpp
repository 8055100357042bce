// The driver and board information programs on a terminal: their labels,
// the board type by name (and never a name from outside the table), the
// error line, and the eight name bytes read through the returned far pointer.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "portbios/wire/far_address.h"
#include "portbios/wire/protocol.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace control_info_test {
namespace {

using portbios::wire::LinearAddress;
using rig::ReceivedOnce;
using rig::Registers;
using rig::RunSteps;
namespace wire = portbios::wire;

// One far pointer for the port BIOS to return, the memory behind it, and what a program must read
// and print for it. DriverNameDialogue runs the whole table for each program, so a new entry here
// tests both.
struct NameCase {
    const char* name;
    std::uint16_t es;
    std::uint16_t bx;
    std::vector<std::uint8_t> bytes;  // at ES:BX onwards
    // Linear addresses expected to be read, one entry per byte and in reading order. C800:0010
    // starts at 0xC8000 + 0x0010 = 0xC8010, and eight bytes end at 0xC8017.
    std::vector<std::uint32_t> peeked;
    const char* shown;  // the eight characters as they show
};

// The last entry supplies only four bytes, at 0xD7FFC to 0xD7FFF. The other four shown, "name",
// are those the test body places at offset 0 of the segment.
const NameCase kNames[] = {
    {"a whole name",
     0xC800,
     0x0010,
     {'P', 'O', 'R', 'T', 'B', 'I', 'O', 'S'},
     {0xC8010, 0xC8011, 0xC8012, 0xC8013, 0xC8014, 0xC8015, 0xC8016, 0xC8017},
     "PORTBIOS"},
    {"zero bytes are printed too (as blanks)",
     0xC800,
     0x0010,
     {'A', 'B', 0, 0, 0, 0, 0, 0},
     {0xC8010, 0xC8011, 0xC8012, 0xC8013, 0xC8014, 0xC8015, 0xC8016, 0xC8017},
     "AB      "},
    // Only the offset steps: past FFFF it wraps within the segment.
    {"the offset wraps in its segment",
     0xC800,
     0xFFFC,
     {'W', 'R', 'A', 'P'},
     {LinearAddress(0xC800, 0xFFFC), LinearAddress(0xC800, 0xFFFD), LinearAddress(0xC800, 0xFFFE),
      LinearAddress(0xC800, 0xFFFF), 0xC8000, 0xC8001, 0xC8002, 0xC8003},
     "WRAPname"},
};

// Flattens the recorded peeks into one address per byte. One peek of eight bytes at 0xC8010 and
// eight peeks of one byte give the same list, so the test fixes which bytes are read and in what
// order, not how the reads are grouped.
std::vector<std::uint32_t> PeekedAddresses(const rig::TestPortBios& bios) {
    std::vector<std::uint32_t> peeked;
    for (const wire::PeekRequest& peek : bios.Peeks()) {
        for (std::uint16_t i = 0; i < peek.length; ++i) peeked.push_back(peek.linear + i);
    }
    return peeked;
}

// The two programs that show the driver's name through the far pointer the
// port BIOS returns in ES:BX.
struct NameProgram {
    const char* program;
    std::uint16_t ax_sent;
    rig::Words answer;  // besides ES:BX and DX
    // What the program shows before the name; {ESBX} for the pointer.
    const char* shown_before_name;
};

// GoogleTest finds this by argument-dependent lookup and prints the program's name for a failing
// parameter instead of its raw bytes. It has to stay in the namespace of NameProgram.
void PrintTo(const NameProgram& p, std::ostream* os) {
    *os << p.program;
}

class DriverNameDialogue : public testing::TestWithParam<NameProgram> {};

TEST_P(DriverNameDialogue, ShowsTheEightNameBytesAtTheReturnedPointer) {
    const NameProgram& p = GetParam();
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        // A new port BIOS for each case, so the peeks and calls checked below belong to this case
        // alone.
        rig::TestPortBios bios;
        // A copy, because the parameter is const and serves every case; the pointer and DX are
        // filled in per case.
        rig::Words answer = p.answer;
        answer.bx = c.bx;
        answer.dx = 10;
        answer.es = c.es;
        bios.QueueReply(Registers(answer));
        bios.SetMemory(LinearAddress(c.es, c.bx), c.bytes);
        // Only the wrapping case reads these. A program that stepped the linear address instead
        // would go from 0xD7FFF to 0xD8000 and miss them.
        bios.SetMemory(LinearAddress(c.es, 0), {'n', 'a', 'm', 'e'});
        std::string output;
        ASSERT_TRUE(RunSteps(p.program, bios, {{"Enter DX : ", "10<enter>"}}, output));
        const wire::CpuRegisters pointer{.bx = c.bx, .es = c.es};
        EXPECT_EQ(output,
                  rig::ExitedPtyText(rig::WithAddress(p.shown_before_name, pointer) + c.shown))
            << rig::Printable(output);
        EXPECT_EQ(PeekedAddresses(bios), c.peeked);
        // The typed 10 must arrive as decimal 10; read as hexadecimal it would be 16.
        EXPECT_TRUE(ReceivedOnce(bios, {.ax = p.ax_sent, .dx = 10}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DriverNameDialogue,
    testing::Values(
        // The Call line where the cursor rests, then the eight name bytes.
        NameProgram{"svc0600",
                    0x0600,
                    {.ax = 0x0000},
                    "\nEnter DX : 10\nCall   - AH : 06  AL : 00"
                    "\nReturn - AH : 00  AL : 00  ES:BX - {ESBX}\nName : "},
        // The version, the channels and the name at its address.
        NameProgram{"svc06ff",
                    0x06FF,
                    {.ax = 0x0100, .cx = 0x0010},
                    "\nEnter DX : 10\n\nVersion : 0100  \nChannels : 0010  \nName @ {ESBX}  : "}),
    [](const testing::TestParamInfo<NameProgram>& info) {
        // The program name becomes the test's suffix, so it must be unique here and made of
        // characters GoogleTest accepts in a test name.
        return std::string(info.param.program);
    });

// The four answer words all differ, so a value printed under the wrong label changes the output.
// AX is shown as the channels, BX as the version, CX as the boards and DX as DX Low.
TEST(Svc0601Dialogue, TheSummaryUnderItsLabels) {
    rig::TestPortBios bios;
    bios.QueueReply(Registers({.ax = 0x0010, .bx = 0x0100, .cx = 0x0002, .dx = 0x0000}));
    std::string output;
    ASSERT_TRUE(RunSteps("svc0601", bios, {{"Enter DX : ", "5<enter>"}}, output));
    EXPECT_EQ(output, rig::ExitedPtyText("\nEnter DX : 5\n\nChannels : 0010 \nVersion  : 0100 "
                                         "\nBoards   : 0002 \nDX Low   : 0000 "))
        << rig::Printable(output);
    EXPECT_TRUE(ReceivedOnce(bios, {.ax = 0x0601, .dx = 5}));
}

TEST(Svc0602Dialogue, TheBoardByNameOrTheErrorLine) {
    struct Case {
        const char* name;
        const char* typed;
        // The typed number as a 16-bit word: -1 goes out as 0xFFFF.
        std::uint16_t bx_sent;
        // AH carries the IRQ and AL the board type: 0x0B09 shows IRQ 0B and type 9, Willow. AH FF
        // means an error instead.
        std::uint16_t ax_back;
        const char* report;  // after the board number's line
    };
    const Case cases[] = {
        {"type 1", "0", 0x0000, 0x0501,
         "\nIRQ        : 05 \nBoard Type : Alder \nWindow     : D000 \nPORT       : 0300 "
         "\nChannels   : 0008 \nDX Low     : 0010 "},
        {"type 9", "1", 0x0001, 0x0B09,
         "\nIRQ        : 0B \nBoard Type : Willow\nWindow     : D000 \nPORT       : 0300 "
         "\nChannels   : 0008 \nDX Low     : 0010 "},
        {"AH FE is no error", "2", 0x0002, 0xFE03,
         "\nIRQ        : FE \nBoard Type : Cedar \nWindow     : D000 \nPORT       : 0300 "
         "\nChannels   : 0008 \nDX Low     : 0010 "},
        {"AH FF is the error, whatever AL", "-1", 0xFFFF, 0xFF01, "\nERROR"},
        {"type 0 is not in the table", "3", 0x0003, 0x0500,
         "\nIRQ        : 05 \nBoard Type : ??????\nWindow     : D000 \nPORT       : 0300 "
         "\nChannels   : 0008 \nDX Low     : 0010 "},
        {"type 10 is not in the table", "4", 0x0004, 0x050A,
         "\nIRQ        : 05 \nBoard Type : ??????\nWindow     : D000 \nPORT       : 0300 "
         "\nChannels   : 0008 \nDX Low     : 0010 "},
        {"type FF is not in the table", "5", 0x0005, 0x05FF,
         "\nIRQ        : 05 \nBoard Type : ??????\nWindow     : D000 \nPORT       : 0300 "
         "\nChannels   : 0008 \nDX Low     : 0010 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::TestPortBios bios;
        // The other registers are the same in every case, the error case included, so its bare
        // "\nERROR" also shows that none of them is printed after a failure.
        bios.QueueReply(Registers(
            {.ax = c.ax_back, .bx = 0xD000, .cx = 0x0008, .dx = 0x0300, .si = 0x0010, .es = 0}));
        std::string output;
        const std::string line = std::string(c.typed) + "<enter>";
        ASSERT_TRUE(RunSteps("svc0602", bios,
                             {{"Enter DX : ", "0<enter>"}, {"Enter Board Number : ", line}},
                             output));
        EXPECT_EQ(output,
                  rig::ExitedPtyText(std::string("\nEnter DX : 0\n\nEnter Board Number : ") +
                                     c.typed + "\n" + c.report))
            << rig::Printable(output);
        EXPECT_TRUE(ReceivedOnce(bios, {.ax = 0x0602, .bx = c.bx_sent, .dx = 0}));
    }
}

}  // namespace
}  // namespace control_info_test
