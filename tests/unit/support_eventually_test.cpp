// The rig's bounded wait: it ends with the state, or with the bound and a
// false answer, never early.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/eventually.h"

namespace support_eventually_test {
namespace {

using std::chrono::milliseconds;

TEST(RigEventually, EndsWhenTheStateHoldsOrTheBoundHasPassed) {
    int looks = 0;
    EXPECT_TRUE(rig::Eventually([&] { return ++looks == 3; }, milliseconds(10000)));
    EXPECT_EQ(looks, 3);  // no look after the state held

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig::Eventually([] { return false; }, milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
}

}  // namespace
}  // namespace support_eventually_test
