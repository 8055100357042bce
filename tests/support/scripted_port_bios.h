// What a port BIOS of the tests answers and remembers, whichever way the
// calls reach it (a socket: test_port_bios.h; in process: fake_link.h).
//
// Each call is recorded whole (registers, program name, windows) and
// answered, in this order of preference: the next of the replies queued with
// QueueReply; the handler set with Answer or AnswerRegisters; else the
// registers as they came, as a port BIOS that does nothing would. A peek is
// recorded and answered from the memory set with SetMemory; bytes never set
// read 0xFF. Every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "portbios/wire/protocol.h"

namespace rig {

class ScriptedPortBios {
public:
    using ReplyHandler =
        std::function<portbios::wire::CallReply(const portbios::wire::CallRequest&)>;
    using RegistersHandler =
        std::function<portbios::wire::CpuRegisters(const portbios::wire::CallRequest&)>;

    void Answer(ReplyHandler handler);
    void AnswerRegisters(RegistersHandler handler);
    void QueueReply(portbios::wire::CpuRegisters regs);
    void SetMemory(std::uint32_t linear, const std::vector<std::uint8_t>& bytes);

    std::vector<portbios::wire::CallRequest> Calls() const;
    std::vector<portbios::wire::PeekRequest> Peeks() const;

    // True once `count` calls have arrived, waiting up to `timeout_ms`.
    bool WaitForCalls(std::size_t count, int timeout_ms) const;

protected:
    ScriptedPortBios() = default;
    ~ScriptedPortBios() = default;

    // Records the call and answers it.
    portbios::wire::CallReply ReplyTo(const portbios::wire::CallRequest& request);
    // Records the peek and answers it.
    portbios::wire::PeekReply PeekAt(const portbios::wire::PeekRequest& request);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable calls_changed_;
    ReplyHandler handler_;
    std::deque<portbios::wire::CpuRegisters> queued_;
    std::map<std::uint32_t, std::uint8_t> memory_;
    std::vector<portbios::wire::CallRequest> calls_;
    std::vector<portbios::wire::PeekRequest> peeks_;
};

}  // namespace rig
