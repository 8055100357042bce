// Driver information and the channel's switches: 0x06 driver information,
// 0x17 transmit pause, 0x18 receive pause, 0x1B and 0x1C water marks, 0x1F
// event mask, 0x20 loopback, 0x21 receive time-out, 0x22 event reporting,
// 0xFB lines and transmit flow, 0xFD counts. Driver information is about the
// adapter (PortUse::None, CallContext::adapter; the name is at
// kDriverNamePointer of portbios/memory/resident_memory.h).
#include <optional>

#include "portbios/config/adapter_config.h"
#include "portbios/functions/common.h"
#include "portbios/memory/resident_memory.h"

namespace portbios {
namespace {

constexpr std::uint16_t kDriverVersion = 0x0100;  // 1.00

// The subfunctions of 0x06, by their AL.
namespace driver_info {
constexpr std::uint8_t kName = 0x00;
constexpr std::uint8_t kSummary = 0x01;
constexpr std::uint8_t kBoard = 0x02;
constexpr std::uint8_t kVersionAndName = 0xFF;
}  // namespace driver_info

// The water marks of 0x1B and 0x1C, by their AL.
namespace water_mark {
constexpr std::uint8_t kTransmitLow = 0;
constexpr std::uint8_t kReceiveLow = 1;
constexpr std::uint8_t kReceiveHigh = 2;
}  // namespace water_mark

// The buffers of 0xFD, by their AL.
namespace count_of {
constexpr std::uint8_t kTransmit = 1;
constexpr std::uint8_t kReceive = 2;
}  // namespace count_of

// What the event mask of 0x1F takes: the events of AL's low nibble and the
// modem changes of BL's high nibble, which become the mask's high byte. AL
// bit 5 says whether any modem change is asked for; the BL bits say which,
// so it is taken and adds nothing.
constexpr std::uint8_t kEventsInAl = 0x0F;
constexpr std::uint8_t kAnyModemChangeInAl = 0x20;
constexpr std::uint8_t kModemChangesInBl = 0xF0;

// What 0xFB takes in AL: the two lines' levels and the transmit half of the
// hardware flow byte, bit for bit.
constexpr std::uint8_t kLinesInFb = modem_lines::kAll;
constexpr std::uint8_t kTransmitFlowInFb =
    hardware_flow::kTransmitCts | hardware_flow::kTransmitDsr | hardware_flow::kTransmitDcd;

// A switch of AL: 0 or 1, anything else names nothing.
std::optional<bool> Switch(const CallContext& call) {
    const std::uint8_t selector = LowByte(call.in.ax);
    if (selector > 1) return std::nullopt;
    return selector == 1;
}

void PointAtName(CallContext& call) {
    call.out.es = kDriverNamePointer.segment;
    call.out.bx = kDriverNamePointer.offset;
}

// AL 0x00 the name, 0x01 the summary, 0x02 board BX, 0xFF version and name.
// A board the adapter does not have, or another AL, fails.
HandlerResult DriverInformation(CallContext& call) {  // 0x06
    const AdapterInfo& adapter = call.adapter;
    const std::uint16_t channels = CountWord(adapter.channel_count);
    switch (LowByte(call.in.ax)) {
        case driver_info::kName:
            PointAtName(call);
            return HandlerResult::Done();
        case driver_info::kSummary:
            call.out.ax = channels;
            call.out.bx = kDriverVersion;
            call.out.cx = CountWord(adapter.boards.size());
            call.out.dx = adapter.lowest_port;
            return HandlerResult::Done();
        case driver_info::kBoard: {
            if (call.in.bx >= adapter.boards.size()) return HandlerResult::Failed();
            const BoardConfig& board = adapter.boards[call.in.bx];
            call.out.ax = Word(board.irq, board.type);
            call.out.bx = board.window_segment;
            call.out.cx = board.channels;
            call.out.dx = board.io_port;
            call.out.si = board.first_port;
            return HandlerResult::Done();
        }
        case driver_info::kVersionAndName:
            call.out.ax = kDriverVersion;
            call.out.cx = channels;
            PointAtName(call);
            return HandlerResult::Done();
        default:
            return HandlerResult::Failed();
    }
}

// AL 0 pauses, 1 resumes.
HandlerResult TransmitPause(CallContext& call) {  // 0x17
    const std::optional<bool> resume = Switch(call);
    if (!resume) return HandlerResult::Failed();
    call.channel->SetTransmitPaused(!*resume, call.now);
    return AnswerStatus(call);
}

HandlerResult ReceivePause(CallContext& call) {  // 0x18
    const std::optional<bool> resume = Switch(call);
    if (!resume) return HandlerResult::Failed();
    call.channel->SetReceivePaused(!*resume);
    return AnswerStatus(call);
}

// AX the size of the mark's buffer, BX the mark, DH the status, ZF when AX
// is 0; AX and BX 0 for another AL.
HandlerResult GetWaterMark(CallContext& call) {  // 0x1B
    const Channel& channel = *call.channel;
    const WaterMarks& marks = channel.marks();
    switch (LowByte(call.in.ax)) {
        case water_mark::kTransmitLow:
            call.out.ax = CountWord(channel.transmit_capacity());
            call.out.bx = marks.transmit_low;
            break;
        case water_mark::kReceiveLow:
            call.out.ax = CountWord(channel.receive_capacity());
            call.out.bx = marks.receive_low;
            break;
        case water_mark::kReceiveHigh:
            call.out.ax = CountWord(channel.receive_capacity());
            call.out.bx = marks.receive_high;
            break;
        default:
            call.out.ax = 0;
            call.out.bx = 0;
            break;
    }
    SetHighByte(call.out.dx, channel.LineStatus());
    SetZeroFlag(call.out, call.out.ax == 0);
    return HandlerResult::Done();
}

// AL as 0x1B, BX the new mark. Fails, changing nothing, when the marks would
// no longer keep TX low below the transmit size and RX low below RX high
// within the receive size.
HandlerResult SetWaterMark(CallContext& call) {  // 0x1C
    Channel& channel = *call.channel;
    WaterMarks marks = channel.marks();
    switch (LowByte(call.in.ax)) {
        case water_mark::kTransmitLow:
            marks.transmit_low = call.in.bx;
            break;
        case water_mark::kReceiveLow:
            marks.receive_low = call.in.bx;
            break;
        case water_mark::kReceiveHigh:
            marks.receive_high = call.in.bx;
            break;
        default:
            return HandlerResult::Failed();
    }
    if (!marks.FitBuffers(channel.receive_capacity(), channel.transmit_capacity())) {
        return HandlerResult::Failed();
    }
    channel.SetWaterMarks(marks);
    return AnswerStatus(call);
}

// AL the events of the low byte, BL the modem changes of the high byte.
// Bits that name no event fail the call.
HandlerResult EventMask(CallContext& call) {  // 0x1F
    const std::uint8_t al = LowByte(call.in.ax);
    const std::uint8_t bl = LowByte(call.in.bx);
    if ((al & ~(kEventsInAl | kAnyModemChangeInAl)) != 0 || (bl & ~kModemChangesInBl) != 0) {
        return HandlerResult::Failed();
    }
    call.channel->SetEventMask(Word(bl, al & kEventsInAl));
    return AnswerStatus(call);
}

// AL 1 turns the channel's transmit back to its own receive, 0 ends it.
HandlerResult Loopback(CallContext& call) {  // 0x20
    return Change(
        call,
        [&] {
            const std::optional<bool> on = Switch(call);
            if (!on) return ChangeResult::Failed();
            return call.channel->SetLoopback(*on, call.now);
        },
        AnswerStatus);
}

// AL the time-out of 0x02 in units of 10 ms; AX the one it replaces.
HandlerResult ReceiveTimeout(CallContext& call) {  // 0x21
    const std::uint8_t previous = call.channel->receive_timeout_10ms();
    call.channel->SetReceiveTimeout(LowByte(call.in.ax));
    call.out.ax = previous;
    return HandlerResult::Done();
}

// AL 1: events in the mask latch into the event word from now on; 0: no
// longer. The word keeps what it holds until read.
HandlerResult EventReporting(CallContext& call) {  // 0x22
    const std::optional<bool> on = Switch(call);
    if (!on) return HandlerResult::Failed();
    call.channel->SetEventReporting(*on);
    return AnswerStatus(call);
}

// AL bits 0 and 1 the levels of DTR and RTS, bits 4, 5 and 7 the inputs that
// must be on for characters to leave (the transmit half of 0x1E's BL; the
// receive half is kept). Bits that name nothing fail the call.
HandlerResult LinesAndTransmitFlow(CallContext& call) {  // 0xFB
    return Change(
        call,
        [&] {
            const std::uint8_t al = LowByte(call.in.ax);
            if ((al & ~(kLinesInFb | kTransmitFlowInFb)) != 0) return ChangeResult::Failed();
            Channel& channel = *call.channel;
            FlowControl flow = channel.flow();
            flow.hardware = static_cast<std::uint8_t>((flow.hardware & ~kTransmitFlowInFb) |
                                                      (al & kTransmitFlowInFb));
            return channel.SetModemOutputsAndFlow(ModemOutputs::FromBits(al & kLinesInFb), flow,
                                                  call.now);
        },
        AnswerStatus);
}

// CX the bytes in the buffer AL names; 0 for another AL.
HandlerResult Counts(CallContext& call) {  // 0xFD
    switch (LowByte(call.in.ax)) {
        case count_of::kReceive:
            call.out.cx = CountWord(call.channel->ReceiveCount());
            break;
        case count_of::kTransmit:
            call.out.cx = CountWord(call.channel->TransmitCount());
            break;
        default:
            call.out.cx = 0;
            break;
    }
    return HandlerResult::Done();
}

constexpr FunctionEntry kControlFunctions[] = {
    {.code = 0x06,
     .name = "driver information",
     .handler = DriverInformation,
     .port = PortUse::None},
    {.code = 0x17, .name = "transmit pause", .handler = TransmitPause},
    {.code = 0x18, .name = "receive pause", .handler = ReceivePause},
    {.code = 0x1B, .name = "get water mark", .handler = GetWaterMark},
    {.code = 0x1C, .name = "set water mark", .handler = SetWaterMark},
    {.code = 0x1F, .name = "event mask", .handler = EventMask},
    {.code = 0x20, .name = "loopback", .handler = Loopback},
    {.code = 0x21, .name = "receive time-out", .handler = ReceiveTimeout},
    {.code = 0x22, .name = "event reporting", .handler = EventReporting},
    {.code = 0xFB, .name = "lines and transmit flow", .handler = LinesAndTransmitFlow},
    {.code = 0xFD, .name = "counts", .handler = Counts},
};

}  // namespace

std::span<const FunctionEntry> ControlFunctions() {
    return kControlFunctions;
}

}  // namespace portbios
