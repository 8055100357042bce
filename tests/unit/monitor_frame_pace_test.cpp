// The full-screen view's frames: never more than 20 a second over any
// stretch, with a frame kept back so that a lamp's change is drawn at once
// even while traffic redraws the screen all the time.
#include <gtest/gtest.h>

#include <chrono>

#include "monitor/frame_pace.h"
#include "monitor/screen.h"

namespace monitor = portbios::monitor;
using Clock = monitor::FramePace::Clock;
using std::chrono::milliseconds;

namespace monitor_frame_pace_test {

// The screen busy for ten seconds: something to draw every millisecond,
// and a lamp changing every 60 ms. Every lamp is drawn within a
// millisecond, and the frames of any second number 20 at most (the burst of
// the first aside).
TEST(FramePace, ALampIsDrawnAtOnceWhileTheBusyScreenKeepsItsRate) {
    const Clock::time_point start{};
    monitor::FramePace pace(start);
    std::vector<Clock::time_point> frames;
    Clock::time_point lamp_waiting_since{};
    bool lamp = false;
    milliseconds worst_lamp{0};
    for (int ms = 0; ms < 10000; ++ms) {
        const Clock::time_point now = start + milliseconds(ms);
        if (ms % 60 == 7 && !lamp) {
            lamp = true;
            lamp_waiting_since = now;
        }
        if (pace.Take(now, lamp)) {
            frames.push_back(now);
            if (lamp) {
                worst_lamp = std::max(
                    worst_lamp, std::chrono::duration_cast<milliseconds>(now - lamp_waiting_since));
            }
            lamp = false;
        }
    }
    EXPECT_LE(worst_lamp, milliseconds(0));
    for (std::size_t i = 0; i + monitor::kFramesPerSecond < frames.size(); ++i) {
        ASSERT_GE(frames[i + monitor::kFramesPerSecond] - frames[i], milliseconds(950))
            << "21 frames within a second from " << (frames[i] - start).count();
    }
    EXPECT_GE(frames.size(), 190u) << "the screen keeps its 20 frames a second";
}

// Without lamps, ordinary frames come one every 50 ms once the first burst
// is spent; NextFrame says when.
TEST(FramePace, OrdinaryChangesComeEveryFiftyMilliseconds) {
    const Clock::time_point start{};
    monitor::FramePace pace(start);
    EXPECT_TRUE(pace.Take(start, false));
    EXPECT_FALSE(pace.Take(start, false)) << "one is kept for a lamp";
    EXPECT_EQ(pace.NextFrame(start, false), start + milliseconds(50));
    EXPECT_EQ(pace.NextFrame(start, true), start);
    EXPECT_FALSE(pace.Take(start + milliseconds(49), false));
    EXPECT_TRUE(pace.Take(start + milliseconds(50), false));
    EXPECT_TRUE(pace.Take(start + milliseconds(50), true)) << "the reserve, for a lamp";
    EXPECT_FALSE(pace.Take(start + milliseconds(50), true));
    EXPECT_EQ(pace.NextFrame(start + milliseconds(50), false), start + milliseconds(150));
}

TEST(ChangesLamps, OnlyTheModemLinesOfAKnownRowCount) {
    monitor::Model model;
    portbios::feed::Row row;
    row.status.port = 3;
    EXPECT_TRUE(monitor::ChangesLamps(model, row)) << "a port new to the screen";
    model.Apply(row);
    EXPECT_FALSE(monitor::ChangesLamps(model, row));
    portbios::feed::Row busy = row;
    busy.transmit_active = true;
    busy.receive_active = true;
    EXPECT_FALSE(monitor::ChangesLamps(model, busy)) << "TD and RD flicker with traffic";
    portbios::feed::Row dtr = row;
    dtr.status.outputs.dtr = !row.status.outputs.dtr;
    EXPECT_TRUE(monitor::ChangesLamps(model, dtr));
    portbios::feed::Row dcd = row;
    dcd.status.inputs.dcd = !row.status.inputs.dcd;
    EXPECT_TRUE(monitor::ChangesLamps(model, dcd));
    EXPECT_FALSE(monitor::ChangesLamps(model, portbios::feed::Dropped{}));
}

}  // namespace monitor_frame_pace_test
