// Small steps that many handlers share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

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

// A call that changes its channel: `start` asks for the change the first
// time the call is served, and `answer` answers once it is done; a change
// refused fails the call. While the channel's device waits for the answer
// the call waits, keeping the change, and later serves only look at it:
// `start` is never run twice for one call.
template <typename Start, typename Answer>
HandlerResult Change(CallContext& call, Start start, Answer answer) {
    Outcome state = Outcome::Pending;
    if (call.state.change) {
        state = call.state.change->state();
    } else {
        ChangeResult result = start();
        state = result.state;
        call.state.change = std::move(result.pending);
    }
    switch (state) {
        case Outcome::Done:
            return answer(call);
        case Outcome::Failed:
            return HandlerResult::Failed();
        case Outcome::Pending:
            break;
    }
    return HandlerResult::WaitForDevice();
}

}  // namespace portbios
