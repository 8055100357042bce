// Line settings, modem control, break and flow control.
#include <chrono>

#include "portbios/functions/common.h"

namespace portbios {
namespace {

HandlerResult Initialize(CallContext& call) {  // 0x00
    return Change(
        call,
        [&] { return call.channel->SetLineSettings(FromInitByte(LowByte(call.in.ax)), call.now); },
        AnswerStatusAndModem);
}

// AL 1 holds a break, 0 ends any break; BH parity, BL stop bits, CH word
// length and CL rate index, in the codes that 0x0C gives back.
HandlerResult ExtendedInitialize(CallContext& call) {  // 0x04
    return Change(
        call,
        [&] {
            const std::uint8_t hold_break = LowByte(call.in.ax);
            const std::optional<LineSettings> settings =
                FromExtendedCodes({.parity = HighByte(call.in.bx),
                                   .stop_bits = LowByte(call.in.bx),
                                   .word_length = HighByte(call.in.cx),
                                   .rate_index = LowByte(call.in.cx)});
            if (hold_break > 1 || !settings) return ChangeResult::Failed();
            return call.channel->SetLineAndBreak(*settings, hold_break == 1, call.now);
        },
        AnswerStatusAndModem);
}

// AL 0 reads, 1 writes BL's DTR (bit 0) and RTS (bit 1); BL gives back the
// lines as they now stand. A write with other bits of BL set fails: they name
// no line.
HandlerResult ModemControl(CallContext& call) {  // 0x05
    return Change(
        call,
        [&] {
            const std::uint8_t direction = LowByte(call.in.ax);
            const std::uint8_t wanted = LowByte(call.in.bx);
            if (direction > 1 || (direction == 1 && (wanted & ~modem_lines::kAll) != 0)) {
                return ChangeResult::Failed();
            }
            if (direction == 0) return ChangeResult::Done();
            return call.channel->SetModemOutputs(ModemOutputs::FromBits(wanted), call.now);
        },
        [](CallContext& done) {
            SetLowByte(done.out.bx, done.channel->modem_outputs().Bits());
            return AnswerStatusAndModem(done);
        });
}

// AL 0 the default length, 1 BX in units of 10 ms. The break starts now and
// the call returns; a length of 0 sends none.
HandlerResult SendBreak(CallContext& call) {  // 0x07
    // The function's own: a default break of a quarter of a second, longer
    // than a character at every rate, and BX counted in hundredths.
    constexpr std::chrono::milliseconds kDefaultLength{250};
    constexpr std::chrono::milliseconds kUnit{10};
    const std::uint8_t selector = LowByte(call.in.ax);
    if (selector > 1) return HandlerResult::Failed();
    return Change(
        call,
        [&] {
            const std::chrono::milliseconds length =
                selector == 0 ? kDefaultLength : call.in.bx * kUnit;
            return call.channel->SendBreak(call.now, length);
        },
        AnswerStatus);
}

HandlerResult LineSettingsReport(CallContext& call) {  // 0x0C
    const Channel& channel = *call.channel;
    const ExtendedCodes codes = ToExtendedCodes(channel.line_settings());
    call.out.ax = Word(channel.flow().software, channel.flow().hardware);
    call.out.bx = Word(codes.parity, codes.stop_bits);
    call.out.cx = Word(codes.word_length, codes.rate_index);
    return HandlerResult::Done();
}

// BH software flow, BL hardware flow, CL and CH new XON and XOFF (0 keeps
// the character). Bits that name nothing fail the call, and so do an XON and
// an XOFF that would be the same character, which no receiver could tell
// apart.
HandlerResult SetFlowControl(CallContext& call) {  // 0x1E
    return Change(
        call,
        [&] {
            Channel& channel = *call.channel;
            const std::uint8_t software = HighByte(call.in.bx);
            const std::uint8_t hardware = LowByte(call.in.bx);
            const std::uint8_t new_xon = LowByte(call.in.cx);
            const std::uint8_t new_xoff = HighByte(call.in.cx);
            FlowControl flow{.software = software,
                             .hardware = hardware,
                             .xon = new_xon != 0 ? new_xon : channel.flow().xon,
                             .xoff = new_xoff != 0 ? new_xoff : channel.flow().xoff};
            if ((software & ~software_flow::kAll) != 0 || (hardware & ~hardware_flow::kAll) != 0 ||
                flow.xon == flow.xoff) {
                return ChangeResult::Failed();
            }
            return channel.SetFlowControl(flow, call.now);
        },
        AnswerStatus);
}

// AL bit 6 receive XON/XOFF, bit 7 transmit XON/XOFF; the other bits are
// ignored. Sets the software flow that 0x1E sets, and nothing else.
HandlerResult Pacing(CallContext& call) {  // 0xFE
    return Change(
        call,
        [&] {
            const std::uint8_t selector = LowByte(call.in.ax);
            FlowControl flow = call.channel->flow();
            flow.software = static_cast<std::uint8_t>(
                ((selector & pacing::kReceive) != 0 ? software_flow::kReceive : 0) |
                ((selector & pacing::kTransmit) != 0 ? software_flow::kTransmit : 0));
            return call.channel->SetFlowControl(flow, call.now);
        },
        AnswerStatus);
}

constexpr FunctionEntry kLineFunctions[] = {
    {.code = 0x00, .name = "initialize", .handler = Initialize},
    {.code = 0x04, .name = "extended initialize", .handler = ExtendedInitialize},
    {.code = 0x05, .name = "modem control", .handler = ModemControl},
    {.code = 0x07, .name = "send break", .handler = SendBreak},
    {.code = 0x0C, .name = "line settings", .handler = LineSettingsReport},
    {.code = 0x1E, .name = "flow control", .handler = SetFlowControl},
    {.code = 0xFE, .name = "pacing", .handler = Pacing},
};

}  // namespace

std::span<const FunctionEntry> LineFunctions() {
    return kLineFunctions;
}

}  // namespace portbios
