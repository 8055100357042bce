#include "portbios/loop/event_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

namespace portbios {
namespace {

timespec Until(TimePoint deadline, TimePoint now) {
    const auto remaining = std::max(deadline - now, Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining);
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(remaining - seconds);
    return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// A wait that ends on ready descriptors lets no signal in: one that came
// meanwhile stays pending, and a descriptor that is always ready (a flood)
// would keep SIGTERM out for good. It is let in here, between two turns. A
// wait that finds nothing ready lets a pending signal in itself (it ends at
// once, interrupted), so only a loop that never waits needs this, and then
// not every turn: once in kSignalsLookedAtEvery is soon enough.
void TakePendingSignals(const sigset_t& wait_mask) {
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&pending, signal_number) == 1 &&
            sigismember(&wait_mask, signal_number) == 0) {
            sigset_t blocked;
            pthread_sigmask(SIG_SETMASK, &wait_mask, &blocked);  // the handler runs here
            pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
            return;
        }
    }
}

}  // namespace

// At most this many ready descriptors are taken from one wait; the others
// stay ready for the next (the kernel hands them out in turn).
constexpr std::size_t kMostReadyAtOnce = 4096;

EventLoop::EventLoop(ClockSource clock)
    : clock_(std::move(clock)), now_(clock_()), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::~EventLoop() {
    // Timers that outlive the loop must not reach back into it.
    for (auto& [key, timer] : timers_) timer->armed_ = false;
}

std::uint32_t EventLoop::EventsOf(IoWish wish) {
    return (wish.read ? static_cast<std::uint32_t>(EPOLLIN) : 0U) |
           (wish.write ? static_cast<std::uint32_t>(EPOLLOUT) : 0U);
}

bool EventLoop::Add(int fd, IoWish wish, IoHandler handler) {
    if (fd < 0) return false;
    const auto index = static_cast<std::size_t>(fd);
    if (index >= slots_.size()) slots_.resize(index + 1);
    Slot& slot = slots_[index];
    if (slot.used) return false;
    epoll_event event{};
    event.events = EventsOf(wish);
    event.data.fd = fd;
    bool always_ready = false;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        // A regular file: poll would find it ready for anything, always.
        if (errno != EPERM) return false;
        always_ready = true;
        always_ready_.push_back(fd);
    }
    slot = Slot{.generation = next_generation_++,
                .handler = std::move(handler),
                .wish = wish,
                .used = true,
                .always_ready = always_ready};
    ++watched_;
    return true;
}

void EventLoop::Change(int fd, IoWish wish) {
    if (!Watching(fd)) return;
    Slot& slot = slots_[static_cast<std::size_t>(fd)];
    if (slot.wish == wish) return;
    slot.wish = wish;
    if (slot.always_ready) return;
    epoll_event event{};
    event.events = EventsOf(wish);
    event.data.fd = fd;
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
}

void EventLoop::Remove(int fd) {
    if (!Watching(fd)) return;
    Slot& slot = slots_[static_cast<std::size_t>(fd)];
    if (slot.always_ready) {
        std::erase(always_ready_, fd);
    } else {
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    }
    slot = Slot{};
    --watched_;
}

bool EventLoop::Watching(int fd) const {
    return fd >= 0 && static_cast<std::size_t>(fd) < slots_.size() &&
           slots_[static_cast<std::size_t>(fd)].used;
}

std::optional<IoWish> EventLoop::WishOf(int fd) const {
    if (!Watching(fd)) return std::nullopt;
    return slots_[static_cast<std::size_t>(fd)].wish;
}

std::uint64_t EventLoop::AddHook(TurnStage stage, TurnHook hook) {
    const std::uint64_t id = next_hook_id_++;
    // After every hook of its stage or an earlier one, before the later ones.
    const auto at = std::find_if(hooks_.begin(), hooks_.end(),
                                 [stage](const Hook& each) { return each.stage > stage; });
    hooks_.insert(at, Hook{.id = id, .stage = stage, .run = std::move(hook)});
    return id;
}

void EventLoop::RemoveHook(std::uint64_t id) {
    std::erase_if(hooks_, [id](const Hook& each) { return each.id == id; });
}

bool EventLoop::RunOnce(const sigset_t* wait_mask) {
    bool waited = false;
    if (!Wait(wait_mask, waited)) return false;
    now_ = clock_();
    if (waited) waited_ = now_;
    RunTimers();
    Dispatch();
    RunHooks();
    return true;
}

void EventLoop::RunTimers() {
    // Only the timers armed before this phase: one armed again for now
    // waits for the next turn, so a phase always ends.
    const std::uint64_t armed_before = next_timer_sequence_;
    for (;;) {
        auto due = std::find_if(timers_.begin(), timers_.end(), [&](const auto& entry) {
            return entry.first.first > now_ || entry.first.second < armed_before;
        });
        if (due == timers_.end() || due->first.first > now_) return;
        Timer* timer = due->second;
        timers_.erase(due);
        timer->armed_ = false;
        timer->fire_(now_);
    }
}

void EventLoop::Dispatch() {
    // Handlers add and remove descriptors as they go: what the wait found is
    // taken first, and each is told only if its descriptor is still the one
    // that was waited on.
    for (const Fired& fired : fired_) {
        if (!Watching(fired.fd)) continue;
        Slot& slot = slots_[static_cast<std::size_t>(fired.fd)];
        if (slot.generation != fired.generation) continue;
        const IoReady ready{
            .readable = slot.wish.read && (fired.events & EPOLLIN) != 0,
            .writable = slot.wish.write && (fired.events & EPOLLOUT) != 0,
            .hung_up = (fired.events & (EPOLLHUP | EPOLLERR)) != 0,
        };
        if (!ready.readable && !ready.writable && !ready.hung_up) continue;
        // A copy: the handler may remove its own descriptor.
        const IoHandler handler = slot.handler;
        handler(ready, now_);
    }
    fired_.clear();
}

void EventLoop::RunHooks() {
    // By index: a hook may add or remove hooks.
    for (std::size_t i = 0; i < hooks_.size(); ++i) {
        const TurnHook run = hooks_[i].run;
        run(now_);
    }
}

bool EventLoop::Wait(const sigset_t* wait_mask, bool& waited) {
    const bool skip = skip_wait_ && now_ - waited_ < kLongestWithoutWait;
    bool look_only = skip_wait_;
    skip_wait_ = false;
    if (skip) return true;
    waited = true;
    // A descriptor the kernel cannot wait on is ready now, if it wishes.
    for (int fd : always_ready_) {
        const Slot& slot = slots_[static_cast<std::size_t>(fd)];
        if (slot.wish.read || slot.wish.write) look_only = true;
    }
    // Until the earliest timer, reckoned from the last turn's time: late by
    // what that turn's work took at most, which the timers phase catches up.
    std::optional<TimePoint> deadline;
    if (look_only) {
        deadline = now_;
    } else if (!timers_.empty()) {
        deadline = timers_.begin()->first.first;
    }
    timespec timeout{};
    if (deadline) timeout = Until(*deadline, now_);
    ready_.resize(std::clamp<std::size_t>(watched_, 1, kMostReadyAtOnce));
    const int ready = WaitForReady(deadline ? &timeout : nullptr, wait_mask);
    if (ready < 0) return errno == EINTR;
    for (int i = 0; i < ready; ++i) {
        const int fd = ready_[static_cast<std::size_t>(i)].data.fd;
        fired_.push_back({fd, slots_[static_cast<std::size_t>(fd)].generation,
                          ready_[static_cast<std::size_t>(i)].events});
    }
    for (int fd : always_ready_) {
        const Slot& slot = slots_[static_cast<std::size_t>(fd)];
        fired_.push_back({fd, slot.generation, EventsOf(slot.wish)});
    }
    if (ready > 0 && wait_mask != nullptr && now_ - signals_looked_at_ >= kSignalsLookedAtEvery) {
        TakePendingSignals(*wait_mask);
        signals_looked_at_ = now_;
    }
    return true;
}

int EventLoop::WaitForReady(const timespec* timeout, const sigset_t* wait_mask) {
    const int room = static_cast<int>(ready_.size());
    if (!without_pwait2_) {
        const int ready = epoll_pwait2(epoll_.get(), ready_.data(), room, timeout, wait_mask);
        if (ready >= 0 || errno != ENOSYS) return ready;
        without_pwait2_ = true;
    }
    // A kernel (or valgrind) without epoll_pwait2: the interest set is
    // waited on by ppoll, which keeps the wait's nanoseconds and signal mask,
    // and what is ready is then taken without waiting.
    pollfd set{epoll_.get(), POLLIN, 0};
    const int ready = ppoll(&set, 1, timeout, wait_mask);
    if (ready <= 0) return ready;
    return epoll_wait(epoll_.get(), ready_.data(), room, 0);
}

void Timer::At(TimePoint when) {
    const EventLoop::TimerKey key{when, loop_->next_timer_sequence_};
    if (armed_) {
        if (key_.first == when) return;
        // Moved in its own node: a timer set anew every turn allocates
        // nothing.
        auto node = loop_->timers_.extract(key_);
        node.key() = key;
        loop_->timers_.insert(std::move(node));
    } else {
        loop_->timers_.emplace(key, this);
    }
    ++loop_->next_timer_sequence_;
    key_ = key;
    armed_ = true;
}

void Timer::Cancel() {
    if (!armed_) return;
    loop_->timers_.erase(key_);
    armed_ = false;
}

std::optional<TimePoint> Timer::when() const {
    if (!armed_) return std::nullopt;
    return key_.first;
}

}  // namespace portbios
