// Sending and receiving characters and blocks: 0x01 send character, 0x02
// receive character (waits up to the receive time-out), 0x0E write block
// (from the program's buffer at ES:BX), 0x0F read block (into it), 0xFC
// receive without waiting. Block functions reach the buffer through
// CallContext::memory only.
#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "portbios/functions/common.h"
#include "portbios/memory/program_memory.h"
#include "portbios/serial/register_bits.h"

namespace portbios {
namespace {

FarPointer BufferOf(const CallContext& call) {
    return {.segment = call.in.es, .offset = call.in.bx};
}

// AL the character taken, AH the line status as the take leaves it; when
// nothing waits, AH has the time-out bit and AL is 0.
void AnswerReceived(CallContext& call, std::optional<std::uint8_t> received) {
    const std::uint8_t status = call.channel->LineStatus();
    call.out.ax = received ? Word(status, *received) : Word(status | line_status::kTimeOut, 0);
}

// What a receive took, as the call's moved bytes.
HandlerResult Took(std::optional<std::uint8_t> received) {
    if (!received) return HandlerResult::Done();
    return HandlerResult::Moved({*received});
}

// AL stays as given: the character, queued or not.
HandlerResult SendCharacter(CallContext& call) {  // 0x01
    const std::uint8_t character = LowByte(call.in.ax);
    const bool queued = call.channel->Queue(character);
    const std::uint8_t status = call.channel->LineStatus();
    SetHighByte(call.out.ax, queued ? status : status | line_status::kTimeOut);
    return queued ? HandlerResult::Moved({character}) : HandlerResult::Done();
}

// Waits for a character until the receive time-out, counted from the call's
// arrival and fixed then, so that a time-out set meanwhile does not move it.
HandlerResult ReceiveCharacter(CallContext& call) {  // 0x02
    if (std::optional<std::uint8_t> received = call.channel->TakeReceived()) {
        AnswerReceived(call, received);
        return Took(received);
    }
    const std::chrono::milliseconds timeout_ms{call.channel->receive_timeout_10ms() * 10};
    const TimePoint limit = call.WaitLimit(call.started() + timeout_ms);
    if (call.now < limit) return HandlerResult::WaitUntil(limit);
    AnswerReceived(call, std::nullopt);
    return HandlerResult::Done();
}

// As many of the CX bytes at ES:BX as the transmit buffer has room for.
HandlerResult WriteBlock(CallContext& call) {  // 0x0E
    const std::optional<std::span<const std::uint8_t>> block =
        call.memory.Read(BufferOf(call), call.in.cx);
    if (!block) return HandlerResult::Failed();
    const std::size_t queued = call.channel->Queue(*block);
    AnswerCount(call, queued);
    return HandlerResult::Moved(
        {block->begin(), block->begin() + static_cast<std::ptrdiff_t>(queued)});
}

// What is waiting, up to CX bytes, into the buffer at ES:BX, without waiting
// for more. The whole room must lie inside the program's buffer, however
// little arrives.
HandlerResult ReadBlock(CallContext& call) {  // 0x0F
    const FarPointer buffer = BufferOf(call);
    if (!call.memory.Contains(buffer, call.in.cx)) return HandlerResult::Failed();
    std::vector<std::uint8_t> taken(
        std::min<std::size_t>(call.in.cx, call.channel->ReceiveCount()));
    taken.resize(call.channel->TakeReceived(taken));
    call.memory.Write(buffer, taken);
    AnswerCount(call, taken.size());
    return HandlerResult::Moved(std::move(taken));
}

HandlerResult ReceiveNoWait(CallContext& call) {  // 0xFC
    const std::optional<std::uint8_t> received = call.channel->TakeReceived();
    AnswerReceived(call, received);
    return Took(received);
}

constexpr FunctionEntry kTransferFunctions[] = {
    {.code = 0x01,
     .name = "send character",
     .handler = SendCharacter,
     .traffic = Traffic::Sends,
     .fails_on_faulty_device = true},
    {.code = 0x02,
     .name = "receive character",
     .handler = ReceiveCharacter,
     .traffic = Traffic::Takes},
    {.code = 0x0E,
     .name = "write block",
     .handler = WriteBlock,
     .traffic = Traffic::Sends,
     .fails_on_faulty_device = true},
    {.code = 0x0F, .name = "read block", .handler = ReadBlock, .traffic = Traffic::Takes},
    {.code = 0xFC,
     .name = "receive without waiting",
     .handler = ReceiveNoWait,
     .traffic = Traffic::Takes},
};

}  // namespace

std::span<const FunctionEntry> TransferFunctions() {
    return kTransferFunctions;
}

}  // namespace portbios
