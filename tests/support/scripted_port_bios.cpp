/*
 * Chooses an answer for each call or peek and keeps a log of both. Tests set replies and memory
 * and read the logs, while the serving side, possibly on another thread, goes through ReplyTo and
 * PeekAt. One mutex guards all of it, and calls_changed_ wakes WaitForCalls after a call is
 * logged.
 */
#include "tests/support/scripted_port_bios.h"

#include <chrono>
#include <optional>
#include <utility>

namespace rig {

namespace wire = portbios::wire;

void ScriptedPortBios::Answer(ReplyHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void ScriptedPortBios::AnswerRegisters(RegistersHandler handler) {
    // Only the registers come from the handler; the rest of the reply stays as constructed. It
    // fills the same slot as Answer, so the later of the two wins.
    Answer([handler = std::move(handler)](const wire::CallRequest& request) {
        wire::CallReply reply;
        reply.regs = handler(request);
        return reply;
    });
}

void ScriptedPortBios::QueueReply(wire::CpuRegisters regs) {
    std::lock_guard lock(mutex_);
    queued_.push_back(regs);
}

void ScriptedPortBios::SetMemory(std::uint32_t linear, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        memory_[linear + static_cast<std::uint32_t>(i)] = bytes[i];
    }
}

std::vector<wire::CallRequest> ScriptedPortBios::Calls() const {
    std::lock_guard lock(mutex_);
    // The copy is made while the lock is held, so the caller can read it as more calls arrive.
    return calls_;
}

std::vector<wire::PeekRequest> ScriptedPortBios::Peeks() const {
    std::lock_guard lock(mutex_);
    return peeks_;
}

bool ScriptedPortBios::WaitForCalls(std::size_t count, int timeout_ms) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so calls that came earlier count, and the mutex is
    // released during the wait.
    return calls_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [&] { return calls_.size() >= count; });
}

wire::CallReply ScriptedPortBios::ReplyTo(const wire::CallRequest& request) {
    ReplyHandler handler;
    std::optional<wire::CpuRegisters> queued;
    {
        std::lock_guard lock(mutex_);
        // Logging and taking a queued reply share one hold of the lock, so replies go out in the
        // order of the log even with concurrent calls.
        calls_.push_back(request);
        if (!queued_.empty()) {
            queued = queued_.front();
            queued_.pop_front();
        } else {
            // A copy lets Answer replace the handler while this one is running.
            handler = handler_;
        }
    }
    calls_changed_.notify_all();
    wire::CallReply reply;
    if (queued) {
        reply.regs = *queued;
    } else if (handler) {
        reply = handler(request);  // outside the lock: it may ask this port BIOS things
    } else {
        reply.regs = request.regs;
    }
    return reply;
}

wire::PeekReply ScriptedPortBios::PeekAt(const wire::PeekRequest& request) {
    std::lock_guard lock(mutex_);
    peeks_.push_back(request);
    wire::PeekReply reply;
    for (std::uint32_t i = 0; i < request.length; ++i) {
        // A lookup with find leaves the map unchanged, where operator[] would add a zero byte for
        // each unset address.
        auto found = memory_.find(request.linear + i);
        reply.bytes.push_back(found == memory_.end() ? 0xFF : found->second);
    }
    return reply;
}

}  // namespace rig
