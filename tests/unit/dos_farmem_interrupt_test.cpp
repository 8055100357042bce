// int86 and intr as the port BIOS sees them: which registers go out and come
// back, the program buffers carried with each call, and writes of the port
// BIOS let into the program only inside those buffers.
//
// Each test puts a fake link in the place of the connection to the daemon,
// and sees what was asked of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dos/farmem.h"
#include "platform/dos/interrupt.h"
#include "platform/dos/registers.h"
#include "portbios/wire/far_address.h"
#include "tests/support/fake_link.h"

namespace wire = portbios::wire;

namespace dos_farmem_interrupt_test {
namespace {

// With no call made this gives an empty request, so a test fails on its comparisons instead of
// calling back() on an empty vector.
wire::CallRequest LastCall(const rig::FakeLink& link) {
    std::vector<wire::CallRequest> calls = link.Calls();
    return calls.empty() ? wire::CallRequest{} : calls.back();
}

// The order is AX, BX, CX, DX, SI, DI, BP, DS, ES, flags. No two values are alike and the two
// bytes of each differ, so a register stored in the wrong place or with its bytes swapped shows
// up. Flags 0x0041 has bit 0, the carry, set.
const wire::CpuRegisters kAnswer = {0xA1A2, 0xB1B2, 0xC1C2, 0xD1D2, 0x5152,
                                    0xD3D4, 0xB3B4, 0xD5D6, 0xE1E2, 0x0041};

// Static, because a buffer stays recorded after the test that first asked for its offset has
// ended.
unsigned char g_buffer[32];

}  // namespace

TEST(Int86, SendsTheSixRegistersWithTheProgramSegmentAndStoresTheAnswer) {
    rig::FakeLink link;
    link.AnswerRegisters([](const wire::CallRequest&) { return kAnswer; });
    REGS in{};
    in.x = {0x0300, 0x1111, 0x2222, 0x000A, 0x3333, 0x4444, 0x7777, 0xFFFF};
    REGS out{};
    int result = dos::int86(0x14, &in, &out);

    wire::CallRequest sent = LastCall(link);
    EXPECT_EQ(sent.interrupt, 0x14);
    EXPECT_EQ(sent.program, program_invocation_short_name);
    // The set has no BP, DS or ES: BP goes out as 0, and DS and ES both as the program segment,
    // 0x2000.
    wire::CpuRegisters expected_in = {0x0300, 0x1111, 0x2222, 0x000A, 0x3333,
                                      0x4444, 0,      0x2000, 0x2000, 0};
    EXPECT_EQ(sent.regs, expected_in) << "cflag and flags are not read; BP is the caller's";
    EXPECT_EQ(result, 0xA1A2);
    EXPECT_EQ(out.x.ax, 0xA1A2);
    EXPECT_EQ(out.x.bx, 0xB1B2);
    EXPECT_EQ(out.x.cx, 0xC1C2);
    EXPECT_EQ(out.x.dx, 0xD1D2);
    EXPECT_EQ(out.x.si, 0x5152);
    EXPECT_EQ(out.x.di, 0xD3D4);
    EXPECT_EQ(out.x.flags, 0x0041);
    // The carry bit alone: 0x0041 & 1 is 1.
    EXPECT_EQ(out.x.cflag, 1);
    EXPECT_EQ(in.x.ax, 0x0300) << "the input set is left alone";
}

TEST(Int86, OneSetServesAsInputAndOutput) {
    rig::FakeLink link;
    // Swapping registers shows whether any input was read after a result
    // had been stored.
    link.AnswerRegisters([](const wire::CallRequest& request) {
        // The answer is the six registers in reverse, so AX = 1 comes back in DI and DI = 6 in AX.
        // Flags 0x0040 has the carry clear.
        wire::CpuRegisters r = request.regs;
        return wire::CpuRegisters{r.di, r.si, r.dx, r.cx, r.bx, r.ax, 0, 0, 0, 0x0040};
    });
    REGS regs{};
    // The last two, cflag and flags, start at 1 so that the 0 and 0x0040 expected below can only
    // come from the answer.
    regs.x = {1, 2, 3, 4, 5, 6, 1, 1};
    dos::int86(0x14, &regs, &regs);
    EXPECT_EQ(regs.x.ax, 6);
    EXPECT_EQ(regs.x.bx, 5);
    EXPECT_EQ(regs.x.cx, 4);
    EXPECT_EQ(regs.x.dx, 3);
    EXPECT_EQ(regs.x.si, 2);
    EXPECT_EQ(regs.x.di, 1);
    EXPECT_EQ(regs.x.flags, 0x0040);
    EXPECT_EQ(regs.x.cflag, 0);
}

TEST(Intr, SendsEveryRegisterButTheFlagsAndStoresThemAllBack) {
    rig::FakeLink link;
    link.AnswerRegisters([](const wire::CallRequest&) { return kAnswer; });
    // BP stands fifth here, before SI and DI, but seventh in the wire's order: 0x0607 has to move
    // behind 0x0809 and 0x0A0B. DS and ES are the caller's own, unlike with int86.
    REGPACK sregs = {0x0D00, 0x0102, 0x0304, 0x0005, 0x0607,
                     0x0809, 0x0A0B, 0x0C0D, 0x0E0F, 0xFFFF};
    dos::intr(0x14, &sregs);

    wire::CpuRegisters expected_in = {0x0D00, 0x0102, 0x0304, 0x0005, 0x0809,
                                      0x0A0B, 0x0607, 0x0C0D, 0x0E0F, 0};
    EXPECT_EQ(LastCall(link).regs, expected_in);
    REGPACK expected_out = {0xA1A2, 0xB1B2, 0xC1C2, 0xD1D2, 0xB3B4,
                            0x5152, 0xD3D4, 0xD5D6, 0xE1E2, 0x0041};
    // The set is compared whole, so a single register left unstored fails the test.
    EXPECT_EQ(std::memcmp(&sregs, &expected_out, sizeof sregs), 0);
}

TEST(Int86, CarriesRecordedBuffersAndStoresOnlyWritesInsideThem) {
    rig::FakeLink link;
    // Asking for the offset is what records the buffer, so it has to come before the first call.
    std::uint16_t offset = dos::FP_OFF(g_buffer);
    const std::uint32_t start = wire::LinearAddress(dos::FP_SEG(g_buffer), offset);
    constexpr std::uint32_t kSize = sizeof g_buffer;

    // One write in the port BIOS's reply, and whether it may reach the buffer.
    struct Case {
        const char* name;
        std::uint32_t linear;
        std::size_t length;
        bool stored;
    };
    // A write counts as a whole. With 32 bytes, two bytes from start + 31 end one past the buffer,
    // and even the byte that lies inside is dropped.
    const Case cases[] = {
        {"the whole buffer", start, kSize, true},
        {"one byte in the middle", start + 7, 1, true},
        {"the last byte", start + kSize - 1, 1, true},
        {"running past the end", start + kSize - 1, 2, false},
        {"starting before it", start - 1, 2, false},
        {"just after it", start + kSize, 1, false},
        {"elsewhere in memory", 0x400, 4, false},
    };
    for (const Case& c : cases) {
        // Filled afresh, since a stored write of the round before leaves 0xAB behind.
        std::fill(std::begin(g_buffer), std::end(g_buffer), 0x2E);
        link.Answer([&](const wire::CallRequest& request) {
            wire::CallReply reply;
            reply.regs = request.regs;
            reply.writes = {{c.linear, std::vector<std::uint8_t>(c.length, 0xAB)}};
            return reply;
        });
        REGS regs{};
        regs.x.ax = 0x0F00;
        regs.x.bx = offset;
        dos::int86(0x14, &regs, &regs);

        // The reference binds to a member of the returned temporary, which keeps the whole request
        // alive to the end of the round.
        const std::vector<wire::MemoryWindow>& windows = LastCall(link).windows;
        auto carried = std::find_if(windows.begin(), windows.end(),
                                    [&](const auto& w) { return w.linear == start; });
        ASSERT_NE(carried, windows.end()) << c.name;
        // The window shows the buffer as it was when the call went out, before the reply's 0xAB
        // was stored.
        EXPECT_EQ(carried->bytes, std::vector<std::uint8_t>(sizeof g_buffer, 0x2E)) << c.name;

        std::vector<std::uint8_t> expected(sizeof g_buffer, 0x2E);
        // The subtraction is sound only for stored writes: for one that starts before the buffer
        // the unsigned difference would wrap round.
        if (c.stored) {
            std::fill_n(expected.begin() + (c.linear - start), c.length, 0xAB);
        }
        EXPECT_EQ(std::vector<std::uint8_t>(std::begin(g_buffer), std::end(g_buffer)), expected)
            << c.name;
    }
}

TEST(Peekb, MemoryOutsideTheProgramIsFetchedFromThePortBiosEveryTime) {
    rig::FakeLink link;
    link.SetMemory(0xC8000, {'P', 'O'});
    std::size_t peeks_before = link.Peeks().size();
    // 0xC800 * 16 + 1 is 0xC8001, the second byte set. Below, 0xC000 * 16 + 0x8000 is 0xC8000, the
    // first.
    EXPECT_EQ(dos::peekb(0xC800, 0x0001), 'O');
    EXPECT_EQ(dos::peekb(0xC000, 0x8000), 'P') << "the same byte by another segment:offset";
    link.SetMemory(0xC8000, {'X'});
    EXPECT_EQ(dos::peekb(0xC800, 0x0000), 'X') << "nothing is cached";
    std::vector<wire::PeekRequest> peeks = link.Peeks();
    // Three reads make three requests, the two of 0xC8000 included. The check also guards the
    // back() that follows.
    ASSERT_EQ(peeks.size(), peeks_before + 3);
    EXPECT_EQ(peeks.back().linear, 0xC8000u);
    EXPECT_EQ(peeks.back().length, 1);
}

}  // namespace dos_farmem_interrupt_test
