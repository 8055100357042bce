// One daemon per socket, even when a start races a stop: the lock taken on a
// file that its holder removed as it ended is not the lock of the path.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "portbios/daemon/instance_lock.h"
#include "tests/support/temp_dir.h"

namespace portbios::daemon {
namespace daemon_instance_lock_test {
namespace {

TEST(InstanceLock, AStartRacingAStopNeverLeavesTwoHolders) {
    const rig::TempDir dir;
    const std::string path = dir.File("s.lock");
    auto ending = std::make_unique<InstanceLock>();
    ASSERT_EQ(ending->Take(path), LockOutcome::Taken);
    EXPECT_EQ(InstanceLock().Take(path), LockOutcome::HeldByAnother);

    // The racing start has opened the old file; meanwhile the daemon ends
    // (its file goes, its lock with it) and a third start takes a new file.
    std::optional<InstanceLock> newcomer;
    InstanceLock racing;
    bool raced = false;
    racing.OnOpened([&] {
        if (raced) return;
        raced = true;
        ending.reset();
        newcomer.emplace();
        ASSERT_EQ(newcomer->Take(path), LockOutcome::Taken);
    });
    EXPECT_EQ(racing.Take(path), LockOutcome::HeldByAnother);
    EXPECT_TRUE(raced);

    // Once the newcomer goes too, the path is free for the next start.
    newcomer.reset();
    EXPECT_EQ(InstanceLock().Take(path), LockOutcome::Taken);
}

}  // namespace
}  // namespace daemon_instance_lock_test
}  // namespace portbios::daemon
