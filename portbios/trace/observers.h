// What hears every call the daemon completes and every event on the lines:
// the trace and the monitors, each added once to one list, which the service
// loop tells of each call and the adapter of each event.
#pragma once

#include <algorithm>
#include <vector>

#include "portbios/base/clock.h"
#include "portbios/serial/events.h"
#include "portbios/trace/records.h"

namespace portbios {

class Observer : public EventLog {
public:
    // A call completed at `now` (its answer about to go out); `call`'s
    // stamp is left for the observer that wants one to make from `now`.
    virtual void Call(const TracedCall& call, TimePoint now) = 0;

protected:
    ~Observer() = default;
};

// Tells each observer in the order they were added; an observer must be
// removed before it goes.
class Observers final : public EventLog {
public:
    void Add(Observer& observer) { list_.push_back(&observer); }
    void Remove(Observer& observer) { std::erase(list_, &observer); }
    bool empty() const { return list_.empty(); }

    void Call(const TracedCall& call, TimePoint now) {
        for (Observer* observer : list_) observer->Call(call, now);
    }
    void Record(const LineEvent& event) override {
        for (Observer* observer : list_) observer->Record(event);
    }

private:
    std::vector<Observer*> list_;
};

}  // namespace portbios
