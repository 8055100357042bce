/*
 * Works out the frames in hand from the time since the last one taken, without a timer; Take
 * spends one, and NextFrame tells when enough will be there.
 */
#include "monitor/frame_pace.h"

#include <algorithm>

namespace portbios::monitor {
namespace {

using SecondsD = std::chrono::duration<double>;

// What must be in the bucket for a frame: an ordinary change leaves one.
double Needed(bool lamp) {
    return lamp ? 1.0 : kFrameBurst;
}

}  // namespace

FramePace::FramePace(Clock::time_point start) : at_(start) {}

double FramePace::Frames(Clock::time_point now) const {
    const double gained = SecondsD(now - at_).count() * kFramesPerSecond;
    return std::min<double>(kFrameBurst, frames_ + std::max(0.0, gained));
}

bool FramePace::Take(Clock::time_point now, bool lamp) {
    const double frames = Frames(now);
    const double needed = Needed(lamp);
    if (frames < needed) return false;
    // From a full 2.0 an ordinary frame leaves 1.0 and a lamp's right after it 0.0; the next
    // ordinary frame then waits 2.0 / 20 s, 100 ms.
    frames_ = frames - 1.0;
    at_ = now;
    return true;
}

FramePace::Clock::time_point FramePace::NextFrame(Clock::time_point now, bool lamp) const {
    const double missing = Needed(lamp) - Frames(now);
    if (missing <= 0) return now;
    return now + std::chrono::duration_cast<Clock::duration>(SecondsD(missing / kFramesPerSecond));
}

}  // namespace portbios::monitor
