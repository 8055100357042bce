// A default adapter on a simulated clock, and the calls the adapter tests
// make to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "portbios/adapter/adapter.h"
#include "portbios/channel/channel.h"
#include "portbios/functions/functions.h"
#include "portbios/serial/register_bits.h"

namespace portbios::testing {

// The line status of a channel with nothing to send, and the modem inputs
// of a cabled port whose far end holds DTR and RTS up, as every channel
// starts.
constexpr std::uint8_t kIdle = line_status::kTransmitEmpty | line_status::kTransmitterIdle;
constexpr std::uint8_t kCableInputs = modem_status::kCts | modem_status::kDsr | modem_status::kDcd;

constexpr std::uint8_t Ah(const wire::CpuRegisters& regs) {
    return HighByte(regs.ax);
}
constexpr std::uint8_t Al(const wire::CpuRegisters& regs) {
    return LowByte(regs.ax);
}
constexpr std::uint8_t Bl(const wire::CpuRegisters& regs) {
    return LowByte(regs.bx);
}
constexpr std::uint8_t Dh(const wire::CpuRegisters& regs) {
    return HighByte(regs.dx);
}
constexpr bool Zf(const wire::CpuRegisters& regs) {
    return (regs.flags & kZeroFlag) != 0;
}

// Registers with every field the call does not set holding a value of its
// own, so that a register changed by mistake shows.
inline wire::CpuRegisters Regs(std::uint16_t ax, std::uint16_t dx, std::uint16_t bx = 0x5A5A,
                               std::uint16_t cx = 0x3C3C) {
    return {.ax = ax,
            .bx = bx,
            .cx = cx,
            .dx = dx,
            .si = 0x1111,
            .di = 0x2222,
            .bp = 0x3333,
            .ds = 0x4444,
            .es = 0x5555,
            .flags = 0x0202};
}

class AdapterTest : public ::testing::Test {
protected:
    // Serves a call that arrives now and must complete at once.
    wire::CpuRegisters Call(const wire::CpuRegisters& regs) {
        CallState call{now_};
        CallOutcome outcome = Serve(regs, call);
        EXPECT_TRUE(outcome.reply.has_value()) << "the call waits";
        return outcome.reply ? outcome.reply->regs : wire::CpuRegisters{};
    }
    wire::CpuRegisters Call(std::uint16_t ax, std::uint16_t dx, std::uint16_t bx = 0x5A5A,
                            std::uint16_t cx = 0x3C3C) {
        return Call(Regs(ax, dx, bx, cx));
    }

    // Serves the call `call` keeps the state of, now: first, or again while
    // it waits, as the daemon does with the call pending.
    CallOutcome Serve(const wire::CpuRegisters& regs, CallState& call,
                      std::vector<wire::MemoryWindow> windows = {}) {
        wire::CallRequest request{
            .interrupt = 0x14, .program = "test", .regs = regs, .windows = std::move(windows)};
        return adapter_.Serve(request, call, now_);
    }

    // Serves a call that arrives now as the daemon does: again at each time
    // it asks for, until it completes. Time is then when it completed.
    wire::CpuRegisters CallWaiting(const wire::CpuRegisters& regs) {
        CallState call{now_};
        for (int serves = 0; serves < 1'000'000; ++serves) {
            CallOutcome outcome = Serve(regs, call);
            if (outcome.reply) return outcome.reply->regs;
            if (!outcome.wait_until || *outcome.wait_until <= now_) break;
            Elapse(*outcome.wait_until - now_);
        }
        ADD_FAILURE() << "the call neither completes nor asks for a later time";
        return {};
    }

    void Elapse(std::chrono::nanoseconds time) {
        now_ += time;
        adapter_.Advance(now_);
    }

    Channel& Port(std::uint16_t port) {
        Channel* channel = adapter_.FindChannel(port);
        EXPECT_NE(channel, nullptr) << "port " << port;
        return *channel;
    }

    // Queues `text` for sending on `port`, and no time passes.
    void Queue(std::uint16_t port, const std::string& text) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        ASSERT_EQ(Port(port).Queue(std::span(bytes, text.size())), text.size());
    }

    // Queues `text` on `port` and lets the line carry it: as much time
    // passes as the characters take at the port's settings, so that, unless
    // something holds the port back, they are wherever its transmit goes.
    void Send(std::uint16_t port, const std::string& text) {
        Queue(port, text);
        Elapse(Port(port).line_settings().TimeFor(text.size()));
    }

    std::vector<std::uint8_t> Peek(std::uint32_t linear, std::uint16_t length) const {
        return adapter_.Peek({.linear = linear, .length = length}).bytes;
    }

    Adapter adapter_;
    TimePoint now_{};
};

}  // namespace portbios::testing
