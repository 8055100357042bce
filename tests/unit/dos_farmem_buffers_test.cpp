// Program buffers in the program segment: each gets a place of its own that
// lies wholly inside the segment, the same place every time it is asked for,
// and travels whole with each call. Buffers are recorded for the life of the
// process, so every test here uses the same few static arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/dos/farmem.h"
#include "platform/dos/link.h"
#include "portbios/wire/far_address.h"
#include "tests/support/fake_link.h"

namespace dos_farmem_buffers_test {
namespace {

unsigned char g_small[5];
unsigned char g_block[1000];
unsigned char g_odd[17];

}  // namespace

TEST(FarMemory, EachBufferGetsAnAlignedPlaceOfItsOwnInsideTheSegment) {
    struct Placed {
        std::uint32_t offset;
        std::size_t size;
    };
    Placed placed[] = {{dos::FP_OFF(g_small), sizeof g_small},
                       {dos::FP_OFF(g_block), sizeof g_block},
                       {dos::FP_OFF(g_odd), sizeof g_odd}};
    for (const Placed& p : placed) {
        EXPECT_EQ(p.offset % 16, 0u);
        EXPECT_LE(p.offset + p.size, 0x10000u);
    }
    for (const Placed& a : placed) {
        for (const Placed& b : placed) {
            if (&a == &b) continue;
            bool apart = a.offset + a.size <= b.offset || b.offset + b.size <= a.offset;
            EXPECT_TRUE(apart) << a.offset << "+" << a.size << " and " << b.offset << "+" << b.size;
        }
    }
    EXPECT_EQ(dos::FP_OFF(g_block), placed[1].offset) << "asked again, the same place";
    EXPECT_EQ(dos::FP_SEG(g_block), dos::ProgramSegment());
}

TEST(FarMemory, EveryRecordedBufferTravelsWholeAtItsLinearAddress) {
    std::uint16_t offset = dos::FP_OFF(g_odd);
    std::fill(std::begin(g_odd), std::end(g_odd), 0x3C);
    g_odd[16] = 0x99;
    std::vector<portbios::wire::MemoryWindow> windows = dos::link::ProgramWindows();
    auto found = std::find_if(windows.begin(), windows.end(), [&](const auto& w) {
        return w.linear == portbios::wire::LinearAddress(dos::ProgramSegment(), offset);
    });
    ASSERT_NE(found, windows.end());
    EXPECT_EQ(found->bytes, std::vector<std::uint8_t>(std::begin(g_odd), std::end(g_odd)));
}

TEST(FarMemory, PeekbReadsARecordedBufferInPlace) {
    rig::FakeLink link;
    std::uint16_t offset = dos::FP_OFF(g_small);
    g_small[0] = 0x11;
    g_small[4] = 0x44;
    EXPECT_EQ(dos::peekb(dos::ProgramSegment(), offset), 0x11);
    EXPECT_EQ(dos::peekb(dos::ProgramSegment(), static_cast<std::uint16_t>(offset + 4)), 0x44);
    // The same byte through another segment:offset pair.
    EXPECT_EQ(dos::peekb(static_cast<std::uint16_t>(dos::ProgramSegment() + offset / 16), 4), 0x44);
    EXPECT_TRUE(link.Peeks().empty()) << "nothing is asked of the port BIOS";
}

TEST(FarMemoryDeathTest, ABufferThatCannotBePlacedIsAProgrammingError) {
    static unsigned char too_big[0x10001];
    EXPECT_DEATH(dos::FP_OFF(too_big), "does not fit in the program segment");
    static unsigned char many[portbios::wire::kMaxWindows + 1][1];
    EXPECT_DEATH(
        {
            for (auto& buffer : many) dos::FP_OFF(buffer);
        },
        "one too many");
}

}  // namespace dos_farmem_buffers_test
