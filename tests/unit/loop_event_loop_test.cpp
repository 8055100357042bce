// The event loop on pipes and socket pairs: registration, wishes, removal in
// the middle of a dispatch, timers in order and cancelled, hang-ups.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// A clock the test moves: the loop's waits then last only as long as the
// descriptors make them (a timer due is due at once).
struct FakeClock {
    TimePoint now{};
    EventLoop::ClockSource Source() {
        return [this] { return now; };
    }
};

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
    loop.RunOnce();  // waits, finds it ready
    clock.now += std::chrono::seconds(3);
    loop.SkipWait();
    loop.RunOnce();  // dispatches it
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
    // Readable, but not wished for: neither a dispatch nor a wait that ends
    // for it (a timer ends this one).
    Timer tick(loop, [](TimePoint) {});
    tick.At(clock.now);
    loop.RunOnce();
    loop.RunOnce();
    EXPECT_EQ(reads, 0);
    loop.Change(pair.b.get(), {.read = true, .write = true});
    loop.RunOnce();
    loop.RunOnce();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(writes, 1);
    loop.Change(pair.b.get(), kRead);
    loop.RunOnce();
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
    loop.RunOnce();
    loop.RunOnce();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].readable);
    EXPECT_TRUE(told[0].hung_up);
}

TEST(EventLoop, AHandlerThatRemovesAnothersDescriptorSpareItItsDispatch) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair first = SocketPair();
    Pair second = SocketPair();
    Pair third = SocketPair();
    int second_told = 0;
    int third_told = 0;
    // Whichever of the two is dispatched first removes the other (and
    // itself, the third later takes the same number): neither removed one
    // is told of what the wait found for it.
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
    loop.Add(first.b.get(), kRead, [&](IoReady, TimePoint) { first_told = true; });
    Send(first.a, "x");
    Send(second.a, "x");
    Send(third.a, "x");
    loop.RunOnce();
    loop.SkipWait();
    loop.RunOnce();
    EXPECT_EQ(second_told + third_told, 1);
    EXPECT_TRUE(first_told) << "the entry moved into a removed one's place is still told";
    EXPECT_FALSE(loop.Watching(second_fd));
    EXPECT_FALSE(loop.Watching(third_fd));
    EXPECT_EQ(loop.descriptors(), 1u);
}

TEST(EventLoop, ADescriptorRemovedAndAddedAgainIsNotToldOfTheOldWait) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair pair = SocketPair();
    Pair other = SocketPair();
    const int fd = pair.b.get();
    int old_told = 0;
    int new_told = 0;
    loop.Add(other.b.get(), kRead, [&](IoReady, TimePoint) {
        // Closed and its number taken again by a newcomer within the turn.
        loop.Remove(fd);
        loop.Add(fd, kRead, [&](IoReady, TimePoint) { ++new_told; });
    });
    loop.Add(fd, kRead, [&](IoReady, TimePoint) { ++old_told; });
    Send(other.a, "x");
    Send(pair.a, "x");
    loop.RunOnce();
    loop.SkipWait();
    loop.RunOnce();
    // Dispatch order follows the poll set: the other is first there.
    EXPECT_EQ(old_told, 0);
    EXPECT_EQ(new_told, 0);
    loop.RunOnce();
    loop.SkipWait();
    loop.RunOnce();
    EXPECT_EQ(new_told, 1);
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
    loop.RunOnce();
    EXPECT_EQ(fired, (std::vector<std::string>{"early"}));
    clock.now = start + std::chrono::milliseconds(40);
    loop.RunOnce();
    loop.RunOnce();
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

TEST(EventLoop, TheWorkBeforeTheWaitRunsByStageAndSeesTheTurnsReadyDescriptors) {
    FakeClock clock;
    EventLoop loop(clock.Source());
    Pair pair = SocketPair();
    std::vector<std::string> order;
    loop.AddHook(TurnStage::Deliver, [&](TimePoint) { order.push_back("deliver"); });
    const std::uint64_t work =
        loop.AddHook(TurnStage::Work, [&](TimePoint) { order.push_back("work"); });
    loop.Add(pair.b.get(), kRead, [&](IoReady, TimePoint) { order.push_back("ready"); });
    Send(pair.a, "x");
    loop.RunOnce();
    order.clear();
    loop.SkipWait();
    loop.RunOnce();
    EXPECT_EQ(order, (std::vector<std::string>{"ready", "work", "deliver"}));
    loop.RemoveHook(work);
    order.clear();
    loop.SkipWait();
    loop.RunOnce();
    EXPECT_EQ(order, (std::vector<std::string>{"deliver"}));
}

}  // namespace
}  // namespace loop_event_loop_test
