// When the full-screen view draws a frame: at most kFramesPerSecond frames a
// second over any stretch of time (the eye sees no lag at that rate, and a
// feed that changes every row all the time costs no more than that to
// draw), yet a lamp that changed at once.
//
// Frames are paid from a bucket of kFrameBurst frames that fills by one
// every 1/kFramesPerSecond. Any change may take a frame while one would be
// left in the bucket; a lamp change may take the last. With the screen busy
// (traffic redrawing it all the time) the ordinary frames come one every
// 50 ms and the last frame stays in reserve, so a lamp's change is drawn as
// soon as it arrives rather than at the next frame; the ordinary frames then
// wait for the reserve to fill again first.
#pragma once

#include <chrono>
#include <optional>

namespace portbios::monitor {

inline constexpr int kFramesPerSecond = 20;
inline constexpr int kFrameBurst = 2;

class FramePace {
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePace(Clock::time_point start);

    // Whether a frame may be drawn now for what changed: `lamp` when a lamp
    // changed. True takes the frame from the bucket.
    bool Take(Clock::time_point now, bool lamp);
    // When a frame for an ordinary change may next be drawn (a lamp's at
    // the latest the same).
    Clock::time_point NextFrame(Clock::time_point now, bool lamp) const;

private:
    // The bucket's frames, in units of 1/kFramesPerSecond, as of `at_`.
    double Frames(Clock::time_point now) const;

    double frames_ = kFrameBurst;
    Clock::time_point at_;
};

}  // namespace portbios::monitor
