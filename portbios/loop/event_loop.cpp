#include "portbios/loop/event_loop.h"

#include <pthread.h>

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

EventLoop::EventLoop(ClockSource clock) : clock_(std::move(clock)), now_(clock_()) {}

EventLoop::~EventLoop() {
    // Timers that outlive the loop must not reach back into it.
    for (auto& [key, timer] : timers_) timer->armed_ = false;
}

short EventLoop::EventsOf(IoWish wish) {
    return static_cast<short>((wish.read ? POLLIN : 0) | (wish.write ? POLLOUT : 0));
}

bool EventLoop::Add(int fd, IoWish wish, IoHandler handler) {
    if (fd < 0) return false;
    const auto index = static_cast<std::size_t>(fd);
    if (index >= slots_.size()) slots_.resize(index + 1);
    Slot& slot = slots_[index];
    if (slot.used) return false;
    slot = Slot{.index = poll_set_.size(),
                .generation = next_generation_++,
                .handler = std::move(handler),
                .wish = wish,
                .used = true};
    poll_set_.push_back({fd, EventsOf(wish), 0});
    return true;
}

void EventLoop::Change(int fd, IoWish wish) {
    if (!Watching(fd)) return;
    Slot& slot = slots_[static_cast<std::size_t>(fd)];
    if (slot.wish == wish) return;
    slot.wish = wish;
    poll_set_[slot.index].events = EventsOf(wish);
}

void EventLoop::Remove(int fd) {
    if (!Watching(fd)) return;
    Slot& slot = slots_[static_cast<std::size_t>(fd)];
    // The last entry takes the place of the one that goes.
    const std::size_t index = slot.index;
    if (index + 1 != poll_set_.size()) {
        poll_set_[index] = poll_set_.back();
        slots_[static_cast<std::size_t>(poll_set_[index].fd)].index = index;
    }
    poll_set_.pop_back();
    slot = Slot{};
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
            .readable = slot.wish.read && (fired.revents & POLLIN) != 0,
            .writable = slot.wish.write && (fired.revents & POLLOUT) != 0,
            .hung_up = (fired.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0,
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
    const bool look_only = skip_wait_;
    skip_wait_ = false;
    if (skip) return true;
    waited = true;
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
    const int ready =
        ppoll(poll_set_.data(), poll_set_.size(), deadline ? &timeout : nullptr, wait_mask);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    int left = ready;
    for (const pollfd& entry : poll_set_) {
        if (entry.revents == 0) continue;
        fired_.push_back(
            {entry.fd, slots_[static_cast<std::size_t>(entry.fd)].generation, entry.revents});
        if (--left == 0) break;
    }
    if (wait_mask != nullptr && now_ - signals_looked_at_ >= kSignalsLookedAtEvery) {
        TakePendingSignals(*wait_mask);
        signals_looked_at_ = now_;
    }
    return true;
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
