// The daemon's one event loop: the kernel's interest set (epoll) kept from
// turn to turn, a table from descriptor to handler, and timers, each
// registered by its owner. A wait costs what is ready, not what is watched:
// a thousand idle descriptors cost a turn nothing.
//
// An owner of a descriptor (a client, a device, a served port, the trace, a
// monitor) adds it once with what it wishes to be told (readable, writable),
// changes that wish when it changes, and removes the descriptor before it
// closes it. The loop dispatches each ready descriptor to its handler by the
// descriptor, never by searching. A descriptor whose read wish is off is not
// told it is readable, but a hang-up or an error still reaches its owner.
// A descriptor the kernel cannot wait on (a regular file) is ready at every
// turn for what its owner wishes, as poll has it. Bytes written to a pty
// are told once the kernel has pushed them to its master: a turn that does
// not wait (a timer due at once) may come before that.
// An owner of a deadline arms its own Timer and cancels it; the loop looks
// only at the earliest, so a turn costs nothing for owners with nothing to do.
//
// One turn (RunOnce) is four phases, in this order:
//   1. the wait: on the interest set, until the earliest timer at the latest,
//      with the signal mask given (the signals the caller blocks are let in
//      only there); skipped when the last turn's work asked (SkipWait);
//   2. timers: every timer due by the turn's time fires;
//   3. ready descriptors: those the wait found ready are dispatched;
//   4. work before the next wait: the hooks, in the order of their stage and
//      of their adding (the service loop's serving, then what that made due).
// So what a descriptor brings is worked on in the turn it is read in. The
// clock is read once, as the wait ends: that time is handed to every timer,
// handler and hook of the turn. Nothing in the loop's owners
// waits: each is told when its descriptor is ready.
#pragma once

#include <signal.h>
#include <sys/epoll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "portbios/base/clock.h"
#include "portbios/base/unique_fd.h"

namespace portbios {

// What an owner wishes to be told of its descriptor.
struct IoWish {
    bool read = true;
    bool write = false;
    bool operator==(const IoWish&) const = default;
};

// What the wait found of a descriptor. `readable` only when the read wish
// is on, `writable` only when the write wish is; `hung_up` (the far end
// closed, an error, a descriptor no longer open) whatever the wish.
struct IoReady {
    bool readable = false;
    bool writable = false;
    bool hung_up = false;
};

using IoHandler = std::function<void(IoReady ready, TimePoint now)>;
using TurnHook = std::function<void(TimePoint now)>;

// The order of the work before the wait: every Work hook runs before every
// Deliver hook (what the work made due goes out once it is all done).
enum class TurnStage : std::uint8_t { Work, Deliver };

// While a turn's work finds more to do at once (a request read ahead), the
// next wait is skipped (SkipWait), but never for longer than this: the
// other descriptors are looked at this often at least.
inline constexpr auto kLongestWithoutWait = std::chrono::milliseconds(1);
// How late a pending signal may be let in while every wait ends on ready
// descriptors (a wait that ends so lets none in by itself).
inline constexpr auto kSignalsLookedAtEvery = std::chrono::milliseconds(1);

class Timer;

class EventLoop {
public:
    using ClockSource = std::function<TimePoint()>;

    // The loop on the steady clock, or on `clock` (a test's).
    explicit EventLoop(ClockSource clock = [] { return Clock::now(); });
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // `fd` is waited on with `wish` from now on, `handler` told when it is
    // ready. An fd already added is refused (false).
    bool Add(int fd, IoWish wish, IoHandler handler);
    // A new wish for an added fd; the same wish costs nothing.
    void Change(int fd, IoWish wish);
    // `fd` is no longer waited on, nor told of what the last wait found
    // (even in the middle of this turn's dispatch). Before it is closed.
    void Remove(int fd);
    bool Watching(int fd) const;
    // What `fd` is waited for; nullopt when it is not.
    std::optional<IoWish> WishOf(int fd) const;

    // Work before every wait, until RemoveHook with the id returned.
    std::uint64_t AddHook(TurnStage stage, TurnHook hook);
    void RemoveHook(std::uint64_t id);

    // This turn's wait is skipped: there is more to do at once.
    void SkipWait() { skip_wait_ = true; }

    // One turn. `wait_mask` is the signal mask of the wait (nullptr: the
    // caller's). False when the wait failed other than by a signal.
    bool RunOnce(const sigset_t* wait_mask = nullptr);

    // The time of this turn, read as its wait ended (of the last one,
    // between turns).
    TimePoint now() const { return now_; }
    // Reads the clock again, for an owner outside a turn (a start).
    TimePoint ReadClock() const { return clock_(); }
    std::size_t descriptors() const { return watched_; }

private:
    friend class Timer;
    using TimerKey = std::pair<TimePoint, std::uint64_t>;

    struct Slot {
        std::uint64_t generation = 0;
        IoHandler handler;
        IoWish wish;
        bool used = false;
        bool always_ready = false;  // the kernel cannot wait on it
    };
    struct Fired {
        int fd;
        std::uint64_t generation;
        std::uint32_t events;
    };
    struct Hook {
        std::uint64_t id;
        TurnStage stage;
        TurnHook run;
    };

    void RunTimers();
    void Dispatch();
    void RunHooks();
    bool Wait(const sigset_t* wait_mask, bool& waited);
    int WaitForReady(const timespec* timeout, const sigset_t* wait_mask);
    static std::uint32_t EventsOf(IoWish wish);

    ClockSource clock_;
    TimePoint now_{};
    UniqueFd epoll_;
    std::size_t watched_ = 0;
    std::vector<epoll_event> ready_;  // what one wait may bring
    std::vector<int> always_ready_;   // the descriptors the kernel cannot wait on
    bool without_pwait2_ = false;     // the kernel has no epoll_pwait2
    std::vector<Slot> slots_;         // by descriptor
    std::uint64_t next_generation_ = 1;
    std::vector<Fired> fired_;
    std::map<TimerKey, Timer*> timers_;
    std::uint64_t next_timer_sequence_ = 0;
    std::vector<Hook> hooks_;
    std::uint64_t next_hook_id_ = 1;
    bool skip_wait_ = false;
    TimePoint waited_{};             // the time of the turn of the last wait
    TimePoint signals_looked_at_{};  // when pending signals were last let in
};

// A deadline of one owner: armed and cancelled by it, fired by the loop at
// the first turn at or after its time, once. A timer armed again while the
// timers fire fires at the next turn at the earliest.
class Timer {
public:
    using Fire = std::function<void(TimePoint now)>;

    Timer(EventLoop& loop, Fire fire) : loop_(&loop), fire_(std::move(fire)) {}
    ~Timer() { Cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Fires at `when` (replacing an earlier arming).
    void At(TimePoint when);
    // At `when`, or cancelled for none.
    void At(std::optional<TimePoint> when) {
        if (when) {
            At(*when);
        } else {
            Cancel();
        }
    }
    void Cancel();
    bool armed() const { return armed_; }
    std::optional<TimePoint> when() const;

private:
    friend class EventLoop;

    EventLoop* loop_;
    Fire fire_;
    bool armed_ = false;
    EventLoop::TimerKey key_{};
};

}  // namespace portbios
