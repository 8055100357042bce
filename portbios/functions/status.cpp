// Status, counts, flushes, reset and statistics.
#include <chrono>

#include "portbios/functions/common.h"
#include "portbios/memory/resident_memory.h"

namespace portbios {
namespace {

// Subfunctions that take AL 0 answer AH 0xFF for any other AL: those values
// are kept free for later subfunctions, and a caller that sets AL by mistake
// hears of it.
bool AlIsZero(const CallContext& call) {
    return LowByte(call.in.ax) == 0;
}

HandlerResult Status(CallContext& call) {  // 0x03
    AnswerStatusAndModem(call);
    call.channel->ClearStatusLatches();
    return HandlerResult::Done();
}

HandlerResult ReceiveReady(CallContext& call) {  // 0x08
    AnswerStatusAndModem(call);
    SetZeroFlag(call.out, call.channel->ReceiveCount() == 0);
    return HandlerResult::Done();
}

HandlerResult FlushReceive(CallContext& call) {  // 0x09
    call.channel->FlushReceive();
    return AnswerStatus(call);
}

HandlerResult ReceiveCount(CallContext& call) {  // 0x0A
    return AnswerCount(call, call.channel->ReceiveCount());
}

HandlerResult FlushTransmit(CallContext& call) {  // 0x0B
    call.channel->FlushTransmit();
    return AnswerStatus(call);
}

// Gives ES:BX alone; AX stays as it came, so that only AH 0xFF means failure.
HandlerResult StatusBlockAddress(CallContext& call) {  // 0x0D
    const FarPointer block = StatusBlockPointer(call.channel->index());
    call.out.es = block.segment;
    call.out.bx = block.offset;
    return HandlerResult::Done();
}

// Waits until the transmit buffer has gone out, at most as long as its
// contents take at the line's rate, plus one second.
HandlerResult Drain(CallContext& call) {  // 0x10
    constexpr std::chrono::seconds kSlack{1};
    Channel& channel = *call.channel;
    if (channel.TransmitterIdle()) return AnswerStatus(call);
    const TimePoint limit = call.WaitLimit(
        call.started() + channel.line_settings().TimeFor(channel.TransmitCount()) + kSlack);
    if (call.now < limit) return HandlerResult::WaitUntil(limit);
    SetHighByte(call.out.ax, channel.LineStatus() | line_status::kTimeOut);
    return HandlerResult::Done();
}

HandlerResult ResetChannel(CallContext& call) {  // 0x11
    return Change(
        call, [&] { return call.channel->Reset(call.now); }, AnswerStatus);
}

HandlerResult TransmitRoom(CallContext& call) {  // 0x12
    call.out.ax = CountWord(call.channel->TransmitRoom());
    return HandlerResult::Done();
}

HandlerResult ClearErrors(CallContext& call) {  // 0x13
    if (!AlIsZero(call)) return HandlerResult::Failed();
    call.channel->ClearErrors();
    return AnswerStatus(call);
}

HandlerResult LookAhead(CallContext& call) {  // 0x14
    const std::uint8_t status = call.channel->LineStatus();
    if (const std::optional<std::uint8_t> next = call.channel->PeekReceived()) {
        call.out.ax = Word(status, *next);
        return HandlerResult::Moved({*next});
    }
    call.out.ax = Word(status | line_status::kTimeOut, 0);
    return HandlerResult::Done();
}

HandlerResult ReceiveRoom(CallContext& call) {  // 0x15
    if (!AlIsZero(call)) return HandlerResult::Failed();
    call.out.ax = CountWord(call.channel->ReceiveRoom());
    return HandlerResult::Done();
}

// AL 0 to 7 the counters in their order, 8 the event word, which reading
// clears; 0 for any other AL.
HandlerResult Statistics(CallContext& call) {  // 0xF4
    constexpr std::uint8_t kEventWord = 8;
    const std::uint8_t selector = LowByte(call.in.ax);
    if (selector < kCounterCount) {
        call.out.ax = call.channel->count(static_cast<Counter>(selector));
    } else if (selector == kEventWord) {
        call.out.ax = call.channel->TakeEventWord();
    } else {
        call.out.ax = 0;
    }
    return HandlerResult::Done();
}

constexpr FunctionEntry kStatusFunctions[] = {
    {.code = 0x03, .name = "status", .handler = Status},
    {.code = 0x08, .name = "receive ready", .handler = ReceiveReady},
    {.code = 0x09, .name = "flush receive buffer", .handler = FlushReceive},
    {.code = 0x0A, .name = "receive count", .handler = ReceiveCount},
    {.code = 0x0B, .name = "flush transmit buffer", .handler = FlushTransmit},
    {.code = 0x0D, .name = "status block", .handler = StatusBlockAddress},
    {.code = 0x10, .name = "drain", .handler = Drain},
    {.code = 0x11, .name = "reset channel", .handler = ResetChannel},
    {.code = 0x12, .name = "transmit room", .handler = TransmitRoom},
    {.code = 0x13, .name = "clear errors", .handler = ClearErrors},
    {.code = 0x14, .name = "look ahead", .handler = LookAhead},
    {.code = 0x15, .name = "receive room", .handler = ReceiveRoom},
    {.code = 0xF4, .name = "statistics", .handler = Statistics},
};

}  // namespace

std::span<const FunctionEntry> StatusFunctions() {
    return kStatusFunctions;
}

}  // namespace portbios
