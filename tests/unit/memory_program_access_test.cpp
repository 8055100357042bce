// The program memory a call may reach, and the port BIOS's own memory as
// programs read it.
#include <algorithm>
#include <string>

#include "portbios/memory/program_memory.h"
#include "portbios/memory/resident_memory.h"
#include "portbios/serial/register_bits.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace memory_program_access_test {
namespace {

// Two buffers side by side at the top of the program's segment, as the
// platform places them: A at 2000:F000 (0x100 bytes), B right behind it.
constexpr std::uint32_t kA = 0x2F000;
constexpr std::uint32_t kB = 0x2F100;

// Each byte of A holds its own offset, so a value read back shows which offset it came from; B is
// 0xBB throughout. B starts at the address right after A's last byte, with no gap.
std::vector<wire::MemoryWindow> TwoWindows() {
    std::vector<std::uint8_t> a(0x100), b(0x40, 0xBB);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i);
    return {{.linear = kA, .bytes = a}, {.linear = kB, .bytes = b}};
}

TEST(ProgramMemoryTest, OnlyAccessesInsideOneWindowAreAllowed) {
    struct Row {
        const char* name;
        FarPointer at;
        std::size_t length;
        bool allowed;
    };
    // A far pointer reaches segment * 16 + offset, so 2F00:0010 is 0x2F010, inside A. Two refusals
    // do not come from uncovered addresses: 2000:F0FF for 2 bytes touches only window bytes but
    // spans both windows, and 1F01:FFF0 is 0x2F000, A's start, yet its offset would pass 0xFFFF
    // after 16 of the 32 bytes. An access of no bytes is allowed even outside both windows.
    const Row rows[] = {
        {"all of A", {0x2000, 0xF000}, 0x100, true},
        {"A's last byte", {0x2000, 0xF0FF}, 1, true},
        {"all of B", {0x2000, 0xF100}, 0x40, true},
        {"A by another segment", {0x2F00, 0x0010}, 0x10, true},
        {"from A into B", {0x2000, 0xF0FF}, 2, false},
        {"just before A", {0x2000, 0xEFFF}, 2, false},
        {"past B's end", {0x2000, 0xF13F}, 2, false},
        {"far from both", {0x1000, 0x0000}, 1, false},
        {"wrapping around its segment", {0x1F01, 0xFFF0}, 0x20, false},
        {"no bytes, anywhere", {0x0000, 0x0000}, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh for each row, since a write from an earlier allowed row would otherwise show up in
        // Writes() when a refused row is checked.
        ProgramMemory memory(TwoWindows());
        EXPECT_EQ(memory.Contains(row.at, row.length), row.allowed);
        EXPECT_EQ(memory.Read(row.at, row.length).has_value(), row.allowed);
        const std::vector<std::uint8_t> bytes(row.length, 0xEE);
        EXPECT_EQ(memory.Write(row.at, bytes), row.allowed);
        // A refused write leaves no trace, not even of the part that would have fitted in a
        // window.
        if (!row.allowed) {
            EXPECT_TRUE(memory.Writes().empty());
        }
    }
}

TEST(ProgramMemoryTest, ReadsSeeTheWindowAndEarlierWrites) {
    ProgramMemory memory(TwoWindows());
    auto read = memory.Read({0x2000, 0xF010}, 4);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::vector(read->begin(), read->end()), (std::vector<std::uint8_t>{16, 17, 18, 19}));

    const std::uint8_t written[] = {0xAA, 0xAB};
    ASSERT_TRUE(memory.Write({0x2000, 0xF011}, written));
    read = memory.Read({0x2000, 0xF010}, 4);
    EXPECT_EQ(std::vector(read->begin(), read->end()),
              (std::vector<std::uint8_t>{16, 0xAA, 0xAB, 19}));
}

TEST(ProgramMemoryTest, WritesGoBackAsOneStretchPerWindow) {
    ProgramMemory memory(TwoWindows());
    const std::uint8_t two[] = {0xE0, 0xE1};
    ASSERT_TRUE(memory.Write({0x2000, 0xF020}, two));
    ASSERT_TRUE(memory.Write({0x2000, 0xF010}, two));
    ASSERT_TRUE(memory.Write({0x2000, 0xF13E}, two));

    // A's stretch runs from the lowest to the highest byte written, whatever the order of the
    // writes: 0x10 to 0x21, so 0x12 bytes, with the unwritten ones between carrying the window's
    // own contents.
    const std::vector<wire::MemoryWindow> writes = memory.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].linear, kA + 0x10);
    ASSERT_EQ(writes[0].bytes.size(), 0x12u);
    EXPECT_EQ(writes[0].bytes[0], 0xE0);
    EXPECT_EQ(writes[0].bytes[2], 0x12);  // untouched between the two writes
    EXPECT_EQ(writes[0].bytes[0x11], 0xE1);
    EXPECT_EQ(writes[1].linear, kB + 0x3E);
    EXPECT_EQ(writes[1].bytes, (std::vector<std::uint8_t>{0xE0, 0xE1}));
}

constexpr std::uint32_t kResident = 0xC8000;

TEST_F(AdapterTest, PeekGivesTheNameAndFfWhereThereIsNothing) {
    const std::vector<std::uint8_t> name = Peek(kResident, 8);
    EXPECT_EQ(std::string(name.begin(), name.end()), "PORTBIOS");

    // From four bytes below the segment to the middle of port 0's block.
    const std::vector<std::uint8_t> around = Peek(kResident - 4, 4 + 16 + 4);
    EXPECT_EQ(std::vector(around.begin(), around.begin() + 4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_EQ(std::string(around.begin() + 4, around.begin() + 12), "PORTBIOS");
    EXPECT_EQ(std::vector(around.begin() + 12, around.begin() + 20),
              std::vector<std::uint8_t>(8, 0xFF));
    // Index 20 is 4 bytes below the segment plus the 16 before the blocks, hence the first byte of
    // port 0's block, its line status.
    EXPECT_EQ(around[20], line_status::kTransmitEmpty | line_status::kTransmitterIdle);

    // Behind the last channel's block.
    EXPECT_EQ(Peek(kResident + 0x10 + 16 * 16, 4), std::vector<std::uint8_t>(4, 0xFF));
}

TEST_F(AdapterTest, AStatusBlockIsFilledWhenRead) {
    const wire::CpuRegisters pointer = Call(0x0D00, 0);
    const std::uint32_t block = FarPointer{pointer.es, pointer.bx}.linear();

    Send(1, "hello");                 // five bytes waiting at port 0
    Call(0x0401, 0, 0x0000, 0x0307);  // a held break keeps port 0's own
    Send(0, "abc");
    Call(0x1E00, 0, 0x0293, 0x0000);  // receive XON/XOFF, DTR, RTS, CTS, DCD
    Call(0x0501, 0, modem_lines::kDtr);
    // Mask and reporting are both on before the "!" arrives, so that its arrival can show in the
    // event word.
    Port(0).SetEventMask(event::kDataReceived);
    Port(0).SetEventReporting(true);
    Send(1, "!");

    const std::vector<std::uint8_t> bytes = Peek(block, 16);
    // Counts and the event word are stored low byte first. The receive count is "hello" plus "!",
    // 6; the transmit count is the 3 characters the break holds back, which is also why the line
    // status lacks its transmit bits.
    const std::vector<std::uint8_t> expected = {
        line_status::kDataReady,
        modem_status::kCts | modem_status::kDsr | modem_status::kDcd,
        6,
        0,  // receive count
        3,
        0,  // transmit count
        0x08,
        0,  // event word
        modem_lines::kDtr,
        0x02,  // software flow
        0x93,  // hardware flow
        0,
        0,
        0,
        0,
        0};
    EXPECT_EQ(bytes, expected);

    // Reading the block reports nothing away.
    Send(1, std::string(4096, 'x'));
    // The peek has to come before the 0x03 call: the overrun still showing there proves that the
    // peek did not clear it.
    EXPECT_NE(Peek(block, 1)[0] & line_status::kOverrun, 0);
    EXPECT_NE(Ah(Call(0x0300, 0)) & line_status::kOverrun, 0);
}

TEST_F(AdapterTest, EveryChannelHasABlockOfItsOwn) {
    for (std::uint16_t port = 0; port < 16; ++port) {
        const wire::CpuRegisters pointer = Call(0x0D00, port);
        EXPECT_EQ(pointer.es, kResidentSegment);
        EXPECT_EQ(pointer.bx, 0x10 + 16 * port);
        Port(port).SetEventReporting(true);
        Port(port).SetEventMask(event::kDataReceived);
        // Each port sends a different number of characters, so a block mixed up with another
        // port's would show the wrong count.
        Send(port, std::string(port + 1, 'p'));  // cables cross, plugs come back
    }
    // A second loop, because an even port below 8 gets its characters only once the next port has
    // sent.
    for (std::uint16_t port = 0; port < 16; ++port) {
        // Ports below 8 are cabled in pairs, so port 4 holds the 6 characters of port 5; port 12
        // has a plug and holds its own 13.
        const std::uint16_t from = port < 8 ? port ^ 1 : port;
        const std::vector<std::uint8_t> block = Peek(kResident + 0x10 + 16 * port, 16);
        EXPECT_EQ(block[2], from + 1) << "port " << port;
    }
}

}  // namespace
}  // namespace memory_program_access_test
}  // namespace portbios::testing
