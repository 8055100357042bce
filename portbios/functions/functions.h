// The function table of interrupt 0x14: one entry per function code (AH),
// each a small operation on a channel.
//
// The functions come in groups, one file each, so that a group can grow
// without touching the others:
//   status.cpp      status, counts, flushes, reset, statistics
//   line.cpp        line settings, modem control, break, flow control
//   transfer.cpp    sending and receiving characters and blocks
//   control.cpp     driver information, switches, pauses, marks, events
//
// The table keeps the conventions, so that a handler need not
// (FunctionTable::Serve):
//   - a call to another interrupt, a code without an entry, or a port the
//     adapter does not have, fails;
//   - a call on a port whose device has lost its connection fails, and one
//     whose device is making it again waits for it;
//   - a function that sends to the line fails on a device gone wrong (a tty
//     whose far end hung up): what it would send would go nowhere;
//   - a call that fails answers AH 0xFF with every other register as it came
//     in, and writes none of the program's memory.
// Each entry also says which way what its function moves goes on the line,
// for whoever shows the traffic.
// A handler keeps one rule in return: it checks everything first and changes
// nothing before it knows it will succeed. It starts from `out` equal to
// `in` and sets only the registers its function gives.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "portbios/base/clock.h"
#include "portbios/wire/protocol.h"

namespace portbios {

class Channel;
class ChannelDevice;
class PendingChange;
class ProgramMemory;
struct BoardConfig;

inline constexpr std::uint8_t kPortBiosInterrupt = 0x14;
inline constexpr std::uint8_t kFailedAh = 0xFF;
inline constexpr std::uint16_t kZeroFlag = 0x0040;  // bit 6 of the flags word

constexpr std::uint8_t HighByte(std::uint16_t word) {
    return static_cast<std::uint8_t>(word >> 8);
}
constexpr std::uint8_t LowByte(std::uint16_t word) {
    return static_cast<std::uint8_t>(word & 0xFF);
}
constexpr std::uint16_t Word(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>((high << 8) | low);
}
inline void SetHighByte(std::uint16_t& word, std::uint8_t value) {
    word = Word(value, LowByte(word));
}
inline void SetLowByte(std::uint16_t& word, std::uint8_t value) {
    word = Word(HighByte(word), value);
}
inline void SetZeroFlag(wire::CpuRegisters& regs, bool set) {
    regs.flags = static_cast<std::uint16_t>(set ? regs.flags | kZeroFlag : regs.flags & ~kZeroFlag);
}

// What a function may know of the adapter as a whole.
struct AdapterInfo {
    std::span<const BoardConfig> boards;
    std::size_t channel_count = 0;
    std::uint16_t lowest_port = 0;
};

// What a call keeps from one serve to the next. Whoever serves the call
// holds it (the daemon, with the call pending for its program) and hands the
// same one to every serve, so it lasts exactly as long as the call: it goes
// when the call completes or its program goes away.
struct CallState {
    explicit CallState(TimePoint arrived) : started(arrived) {}

    TimePoint started;  // when the call first arrived
    // The limit of its wait, set from the channel as it stood when the call
    // first waited, so that the channel changing meanwhile does not move it.
    std::optional<TimePoint> wait_limit;
    // The change it asked of its channel, while the channel's device waits
    // for the far end's answer to it.
    std::shared_ptr<const PendingChange> change;
};

struct CallContext {
    const wire::CpuRegisters& in;  // as the call came in
    wire::CpuRegisters& out;       // the answer; starts as `in`
    Channel* channel = nullptr;    // DX's channel; null for a function without a port
    ProgramMemory& memory;         // the buffers the program handed over
    const AdapterInfo& adapter;
    CallState& state;  // the call's own, from its first serve on
    TimePoint now;

    TimePoint started() const { return state.started; }
    // The limit of this call's wait: `first` the first time it is asked,
    // the same time on every later serve.
    TimePoint WaitLimit(TimePoint first) {
        if (!state.wait_limit) state.wait_limit = first;
        return *state.wait_limit;
    }
};

class HandlerResult {
public:
    enum class Kind { Done, Failed, Wait, WaitForDevice };

    static HandlerResult Done() { return HandlerResult(Kind::Done, {}, {}); }
    // Done, having moved `bytes` (sent, queued, taken or looked at: what the
    // trace shows of the call); none is the same as Done().
    static HandlerResult Moved(std::vector<std::uint8_t> bytes) {
        return HandlerResult(Kind::Done, {}, std::move(bytes));
    }
    static HandlerResult Failed() { return HandlerResult(Kind::Failed, {}, {}); }
    // Not done yet: serve the call again by `until` at the latest.
    static HandlerResult WaitUntil(TimePoint until) { return HandlerResult(Kind::Wait, until, {}); }
    // Not done yet: the channel's device waits for its far end's answer.
    // Serve the call again once the device has moved: its descriptor ready,
    // or its next deadline.
    static HandlerResult WaitForDevice() { return HandlerResult(Kind::WaitForDevice, {}, {}); }

    Kind kind() const { return kind_; }
    TimePoint wait_until() const { return until_; }
    std::vector<std::uint8_t> TakeMoved() { return std::move(moved_); }

private:
    HandlerResult(Kind kind, TimePoint until, std::vector<std::uint8_t> moved)
        : kind_(kind), until_(until), moved_(std::move(moved)) {}

    Kind kind_ = Kind::Done;
    TimePoint until_{};
    std::vector<std::uint8_t> moved_;
};

using Handler = HandlerResult (*)(CallContext& call);

enum class PortUse {
    Channel,  // DX must name a channel of the adapter
    None,     // the function is about the adapter, whatever DX holds
};

// Which way what a function moved went on its port's line.
enum class Traffic : std::uint8_t {
    None,   // nothing went (a function that only looks at what waits moves none)
    Sends,  // what it moved was queued to be sent
    Takes,  // what it moved was taken from what the line brought
};

struct FunctionEntry {
    std::uint8_t code = 0;
    const char* name = "";
    Handler handler = nullptr;
    PortUse port = PortUse::Channel;
    Traffic traffic = Traffic::None;
    // Fails while the port's device has a fault (ChannelDevice::Fault).
    bool fails_on_faulty_device = false;
};

std::span<const FunctionEntry> StatusFunctions();
std::span<const FunctionEntry> LineFunctions();
std::span<const FunctionEntry> TransferFunctions();
std::span<const FunctionEntry> ControlFunctions();

// DX's port as the adapter has it: its channel and the device that carries
// it, both null when the adapter has no such port.
struct CallPort {
    Channel* channel = nullptr;
    ChannelDevice* device = nullptr;
};

// What one serve of a call came to.
struct TableAnswer {
    // The answer, once the call has completed (or failed).
    std::optional<wire::CallReply> reply;
    // While it waits: serve it again by this time at the latest; none while
    // it waits for DX's port's device to move (its descriptor ready, or its
    // next deadline).
    std::optional<TimePoint> wait_until;
    // What the completed call moved (sent, queued, taken or looked at).
    std::vector<std::uint8_t> moved;
};

class FunctionTable {
public:
    // The four groups above.
    FunctionTable();
    // Throws std::logic_error when two entries claim one code.
    explicit FunctionTable(std::span<const std::span<const FunctionEntry>> groups);

    // Nullptr for a code no function claims.
    const FunctionEntry* Find(std::uint8_t code) const { return entries_[code]; }
    // The entry that serves `request`; nullptr for another interrupt or a
    // code no function claims.
    const FunctionEntry* Find(const wire::CallRequest& request) const;

    // Serves one call, once more, on `port`, keeping the conventions above:
    // `state` is what the call keeps between its serves.
    TableAnswer Serve(const wire::CallRequest& request, CallPort port, CallState& state,
                      const AdapterInfo& adapter, TimePoint now) const;

private:
    std::array<const FunctionEntry*, 256> entries_{};
};

}  // namespace portbios
