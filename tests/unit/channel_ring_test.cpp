// The fixed-size rings behind a channel's buffers, across their wrap point.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "portbios/channel/ring.h"

namespace portbios {
namespace channel_ring_test {
namespace {

TEST(ByteRingTest, BulkPushAndPopKeepTheOrderAcrossTheWrap) {
    ByteRing ring(8);
    std::vector<std::uint8_t> bytes(12);
    std::iota(bytes.begin(), bytes.end(), 1);

    ASSERT_EQ(ring.Push(std::span(bytes).first(5)), 5u);
    std::vector<std::uint8_t> out(3);
    ASSERT_EQ(ring.Pop(out), 3u);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));

    // Six bytes fit behind the two left, wrapping past the end; the rest not.
    EXPECT_EQ(ring.Push(std::span(bytes).subspan(5)), 6u);
    EXPECT_TRUE(ring.full());
    EXPECT_FALSE(ring.Push(std::uint8_t{99}));
    EXPECT_EQ(ring.Front(), 4);
    // The newest, across the wrap, copied and left in place; no more than
    // the ring holds.
    std::vector<std::uint8_t> newest(4);
    ASSERT_EQ(ring.CopyNewest(newest), 4u);
    EXPECT_EQ(newest, (std::vector<std::uint8_t>{8, 9, 10, 11}));
    newest.assign(9, 0);
    EXPECT_EQ(ring.CopyNewest(newest), 8u);
    EXPECT_EQ(newest, (std::vector<std::uint8_t>{4, 5, 6, 7, 8, 9, 10, 11, 0}));
    EXPECT_EQ(ring.size(), 8u);

    out.assign(10, 0);
    ASSERT_EQ(ring.Pop(out), 8u);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{4, 5, 6, 7, 8, 9, 10, 11, 0, 0}));
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.Pop(), std::nullopt);
}

TEST(ByteRingTest, SingleBytesAndBulkMix) {
    ByteRing ring(4);
    for (std::uint8_t round = 0; round < 10; ++round) {
        ASSERT_TRUE(ring.Push(round));
        const std::uint8_t pair[] = {static_cast<std::uint8_t>(round + 100), 7};
        ASSERT_EQ(ring.Push(pair), 2u);
        EXPECT_EQ(ring.Pop(), round);
        std::uint8_t two[2] = {};
        ASSERT_EQ(ring.Pop(two), 2u);
        EXPECT_EQ(two[0], round + 100);
        EXPECT_EQ(ring.size(), 0u);
    }
}

}  // namespace
}  // namespace channel_ring_test
}  // namespace portbios
