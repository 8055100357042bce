// Small steps that many handlers share.
#pragma once

#include <algorithm>
#include <cstddef>

#include "portbios/channel/channel.h"
#include "portbios/functions/functions.h"

namespace portbios {

// A count as the 16 bits of a register can hold it.
inline std::uint16_t CountWord(std::size_t count) {
    return static_cast<std::uint16_t>(std::min<std::size_t>(count, 0xFFFF));
}

// AH the line status.
inline HandlerResult AnswerStatus(CallContext& call) {
    SetHighByte(call.out.ax, call.channel->LineStatus());
    return HandlerResult::Done();
}

// AH the line status, AL the modem status.
inline HandlerResult AnswerStatusAndModem(CallContext& call) {
    call.out.ax = Word(call.channel->LineStatus(), call.channel->ModemStatus());
    return HandlerResult::Done();
}

// AX a count, DH the line status (DL keeps the port), ZF set when the count
// is 0.
inline HandlerResult AnswerCount(CallContext& call, std::size_t count) {
    call.out.ax = CountWord(count);
    SetHighByte(call.out.dx, call.channel->LineStatus());
    SetZeroFlag(call.out, call.out.ax == 0);
    return HandlerResult::Done();
}

}  // namespace portbios
