// The event loop on pipes and socket pairs: registration, wishes, removal in
// the middle of a dispatch, timers in order and cancelled, hang-ups.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "portbios/base/unique_fd.h"
#include "portbios/loop/event_loop.h"

namespace loop_event_loop_test {
namespace {

using portbios::EventLoop;
using portbios::IoReady;
using portbios::IoWish;
using portbios::TimePoint;
using portbios::Timer;
using portbios::TurnStage;
using portbios::UniqueFd;

struct Pair {
    UniqueFd a;
    UniqueFd b;
};

Pair SocketPair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void Send(const UniqueFd& fd, const std::string& text) {
    ASSERT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// A clock the test moves: timers fire when the test says the time has come.
struct FakeClock {
    TimePoint now{};
    EventLoop::ClockSource Source() {
        return [this] { return now; };
    }
};

// One turn whose wait ends within a millisecond of real time however little
// is ready: a timer a millisecond ahead of the test's clock, which stands.
void Turn(EventLoop& loop, const FakeClock& clock) {
    Timer bound(loop, [](TimePoint) {});
    bound.At(clock.now + std::chrono::milliseconds(1));
    loop.RunOnce();
}

constexpr IoWish kRead{.read = true, .write = false};
constexpr IoWish kNone{.read = false, .write = false};

TEST(EventLoop, ReadyDescriptorsGoToTheirOwnHandlersWithTheTurnsTime) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair first = SocketPair();
    Pair second = SocketPair();
    std::vector<std::string> told;
    loop.Add(first.b.get(), kRead, [&](IoReady ready, TimePoint now) {
        told.push_back("first " + std::to_string(ready.readable) + " " +
                       std::to_string(now.time_since_epoch().count()));
    });
    loop.Add(second.b.get(), kRead, [&](IoReady, TimePoint) { told.push_back("second"); });
    EXPECT_FALSE(loop.Add(first.b.get(), kRead, [](IoReady, TimePoint) {}));
    Send(first.a, "x");
    clock.now += std::chrono::seconds(3);
    Turn(loop, clock);
    EXPECT_EQ(told, (std::vector<std::string>{"first 1 3000000000"}));
}

TEST(EventLoop, AWishChangedIsTheOneWaitedOn) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair pair = SocketPair();
    int reads = 0;
    int writes = 0;
    loop.Add(pair.b.get(), kNone, [&](IoReady ready, TimePoint) {
        reads += ready.readable ? 1 : 0;
        writes += ready.writable ? 1 : 0;
    });
    Send(pair.a, "x");
    // Readable, but not wished for: the wait is not cut short for it.
    Timer later(loop, [](TimePoint) {});
    later.At(clock.now + std::chrono::milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    loop.RunOnce();
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(15));
    later.Cancel();
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(loop.WishOf(pair.b.get()), kNone);
    loop.Change(pair.b.get(), {.read = true, .write = true});
    Turn(loop, clock);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(writes, 1);
    loop.Change(pair.b.get(), kRead);
    Turn(loop, clock);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(writes, 1);
}

TEST(EventLoop, TheReadWishOffStillTellsAHangUp) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair pair = SocketPair();
    std::vector<IoReady> told;
    loop.Add(pair.b.get(), kNone, [&](IoReady ready, TimePoint) { told.push_back(ready); });
    Send(pair.a, "unread");
    pair.a.Reset();
    Turn(loop, clock);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].readable);
    EXPECT_TRUE(told[0].hung_up);
}

TEST(EventLoop, AHandlerThatRemovesAnothersDescriptorSparesItItsDispatch) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair first = SocketPair();
    Pair second = SocketPair();
    Pair third = SocketPair();
    int second_told = 0;
    int third_told = 0;
    // Whichever of the two is dispatched first removes the other, and
    // itself: the other is not told of what the wait found for it.
    const int second_fd = second.b.get();
    const int third_fd = third.b.get();
    loop.Add(second_fd, kRead, [&](IoReady, TimePoint) {
        ++second_told;
        loop.Remove(third_fd);
        loop.Remove(second_fd);
    });
    loop.Add(third_fd, kRead, [&](IoReady, TimePoint) {
        ++third_told;
        loop.Remove(second_fd);
        loop.Remove(third_fd);
    });
    bool first_told = false;
    bool first_writable = false;
    loop.Add(first.b.get(), kRead, [&](IoReady ready, TimePoint) {
        first_told = true;
        first_writable = ready.writable;
    });
    Send(first.a, "x");
    Send(second.a, "x");
    Send(third.a, "x");
    Turn(loop, clock);
    EXPECT_EQ(second_told + third_told, 1);
    EXPECT_TRUE(first_told) << "the entry moved into a removed one's place is still told";
    EXPECT_FALSE(loop.Watching(second_fd));
    EXPECT_FALSE(loop.Watching(third_fd));
    EXPECT_EQ(loop.descriptors(), 1u);
    // The one that moved in the poll set is still changed where it stands.
    loop.Change(first.b.get(), {.read = false, .write = true});
    Turn(loop, clock);
    EXPECT_TRUE(first_writable);
}

TEST(EventLoop, ADescriptorRemovedAndAddedAgainIsNotToldOfTheOldWait) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair pair = SocketPair();
    Pair other = SocketPair();
    const int fd = pair.b.get();
    int old_told = 0;
    int new_told = 0;
    bool replaced = false;
    // First in the poll set: dispatched before the other.
    loop.Add(other.b.get(), kRead, [&](IoReady, TimePoint) {
        if (replaced) return;
        replaced = true;
        // Closed and its number taken again by a newcomer within the turn.
        loop.Remove(fd);
        loop.Add(fd, kRead, [&](IoReady, TimePoint) { ++new_told; });
    });
    loop.Add(fd, kRead, [&](IoReady, TimePoint) { ++old_told; });
    Send(other.a, "x");
    Send(pair.a, "x");
    Turn(loop, clock);
    EXPECT_EQ(old_told, 0);
    EXPECT_EQ(new_told, 0) << "the newcomer is told of its own waits only";
    Turn(loop, clock);
    EXPECT_EQ(new_told, 1);
}

// A regular file cannot be waited on: it is ready for whatever its owner
// wishes at every turn, and the turn does not wait for anything else.
TEST(EventLoop, ARegularFileIsReadyForWhatItsOwnerWishes) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    std::vector<std::string> told;
    ASSERT_TRUE(
        loop.Add(fileno(file), {.read = false, .write = true}, [&](IoReady ready, TimePoint) {
            told.push_back(std::string(ready.readable ? "r" : "") + (ready.writable ? "w" : ""));
        }));
    loop.RunOnce();  // no timer: it would wait for good if the file were not ready
    loop.Change(fileno(file), {.read = true, .write = false});
    loop.RunOnce();
    loop.Change(fileno(file), kNone);
    Turn(loop, clock);
    EXPECT_EQ(told, (std::vector<std::string>{"w", "r"}));
    EXPECT_EQ(loop.descriptors(), 1u);
    loop.Remove(fileno(file));
    EXPECT_EQ(loop.descriptors(), 0u);
    fclose(file);
}

TEST(EventLoop, TimersFireInTheirOrderOnceAndNotWhenCancelled) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    std::vector<std::string> fired;
    const TimePoint start = clock.now;
    Timer late(loop, [&](TimePoint) { fired.push_back("late"); });
    Timer early(loop, [&](TimePoint) { fired.push_back("early"); });
    Timer cancelled(loop, [&](TimePoint) { fired.push_back("cancelled"); });
    Timer moved(loop, [&](TimePoint) { fired.push_back("moved"); });
    late.At(start + std::chrono::milliseconds(30));
    early.At(start + std::chrono::milliseconds(10));
    cancelled.At(start + std::chrono::milliseconds(5));
    moved.At(start + std::chrono::milliseconds(1));
    moved.At(start + std::chrono::milliseconds(20));
    cancelled.Cancel();
    clock.now = start + std::chrono::milliseconds(15);
    Turn(loop, clock);
    EXPECT_EQ(fired, (std::vector<std::string>{"early"}));
    clock.now = start + std::chrono::milliseconds(40);
    Turn(loop, clock);
    Turn(loop, clock);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "moved", "late"}));
    EXPECT_FALSE(late.armed());
}

TEST(EventLoop, ATimerArmedForNowWhileTimersFireWaitsForTheNextTurn) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    int fired = 0;
    Timer* self = nullptr;
    Timer timer(loop, [&](TimePoint now) {
        ++fired;
        self->At(now);  // would fire for good within one turn if taken at once
    });
    self = &timer;
    int other_fired = 0;
    Timer other(loop, [&](TimePoint) { ++other_fired; });
    Timer canceller(loop, [&](TimePoint) { other.Cancel(); });
    canceller.At(clock.now);
    other.At(clock.now + std::chrono::nanoseconds(1));
    timer.At(clock.now);
    clock.now += std::chrono::milliseconds(1);
    loop.RunOnce();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(other_fired, 0) << "cancelled by a timer that fired before it in the same turn";
    loop.RunOnce();
    EXPECT_EQ(fired, 2);
}

TEST(EventLoop, TheWorkAfterTheReadyDescriptorsRunsByStage) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair pair = SocketPair();
    std::vector<std::string> order;
    loop.AddHook(TurnStage::Deliver, [&](TimePoint) { order.push_back("deliver"); });
    const std::uint64_t work =
        loop.AddHook(TurnStage::Work, [&](TimePoint) { order.push_back("work"); });
    loop.Add(pair.b.get(), kRead, [&](IoReady, TimePoint) { order.push_back("ready"); });
    Send(pair.a, "x");
    Turn(loop, clock);
    EXPECT_EQ(order, (std::vector<std::string>{"ready", "work", "deliver"}));
    loop.RemoveHook(work);
    order.clear();
    loop.Remove(pair.b.get());
    Turn(loop, clock);
    EXPECT_EQ(order, (std::vector<std::string>{"deliver"}));
}

TEST(EventLoop, AskedNotToWaitItLooksOnlyOnceItWentTooLongWithout) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair pair = SocketPair();
    int told = 0;
    loop.Add(pair.b.get(), kRead, [&](IoReady, TimePoint) { ++told; });
    Turn(loop, clock);  // a wait: the time of the last one
    Send(pair.a, "x");
    loop.SkipWait();
    Turn(loop, clock);
    clock.now += portbios::kLongestWithoutWait;
    loop.SkipWait();
    Turn(loop, clock);  // skipped too: the turn's time is the first that far on
    EXPECT_EQ(told, 0) << "the waits were skipped: nothing is known to be ready";
    loop.SkipWait();
    Turn(loop, clock);
    EXPECT_EQ(told, 1) << "gone too long without a wait, it looks (without waiting)";
}

}  // namespace
}  // namespace loop_event_loop_test
