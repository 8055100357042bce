/*
 * Turns serial settings into payloads of the COM port option, and the server's payloads back into
 * messages. A payload is a command byte and then its value, if it has one; Telnet framing and the
 * doubling of IAC are not done here. ParseServerMessage checks and strips the server's offset from
 * the command byte, then leaves the value to ReadMessage. Whatever cannot be expressed or read
 * comes back as nullopt, for the caller to handle.
 */
#include "portbios/rfc2217/messages.h"

#include "portbios/serial/register_bits.h"

namespace portbios::rfc2217 {
namespace {

std::vector<std::uint8_t> Message(Command command, std::uint8_t value) {
    return {static_cast<std::uint8_t>(command), value};
}

}  // namespace

// The control byte may hold a value that names no Control; it matches no case and falls out of the
// switch to Unknown.
ControlGroup GroupOf(std::uint8_t control) {
    switch (static_cast<Control>(control)) {
        case Control::OutboundFlowRequest:
        case Control::OutboundNone:
        case Control::OutboundXonXoff:
        case Control::OutboundHardware:
        case Control::OutboundDcd:
        case Control::OutboundDsr:
            return ControlGroup::OutboundFlow;
        case Control::BreakRequest:
        case Control::BreakOn:
        case Control::BreakOff:
            return ControlGroup::Break;
        case Control::DtrRequest:
        case Control::DtrOn:
        case Control::DtrOff:
            return ControlGroup::Dtr;
        case Control::RtsRequest:
        case Control::RtsOn:
        case Control::RtsOff:
            return ControlGroup::Rts;
        case Control::InboundFlowRequest:
        case Control::InboundNone:
        case Control::InboundXonXoff:
        case Control::InboundHardware:
        case Control::InboundDtr:
            return ControlGroup::InboundFlow;
    }
    return ControlGroup::Unknown;
}

// The rate goes out as four bytes, highest first, whatever the host's byte order: 9600 is 0x2580,
// sent as 00 00 25 80.
std::vector<std::uint8_t> SetBaudRate(std::uint32_t baud) {
    return {static_cast<std::uint8_t>(Command::SetBaudRate), static_cast<std::uint8_t>(baud >> 24),
            static_cast<std::uint8_t>(baud >> 16), static_cast<std::uint8_t>(baud >> 8),
            static_cast<std::uint8_t>(baud)};
}

std::vector<std::uint8_t> SetDataSize(std::uint8_t bits) {
    return Message(Command::SetDataSize, bits);
}

std::uint8_t ParityCode(Parity parity) {
    switch (parity) {
        case Parity::None:
            return 1;
        case Parity::Odd:
            return 2;
        case Parity::Even:
            return 3;
    }
    // Reached only by a value outside the enum, which is coded like no parity.
    return 1;
}

std::uint8_t StopSizeCode(StopBits stop_bits) {
    return stop_bits == StopBits::Two ? 2 : 1;
}

std::vector<std::uint8_t> SetParity(Parity parity) {
    return Message(Command::SetParity, ParityCode(parity));
}

std::vector<std::uint8_t> SetStopSize(StopBits stop_bits) {
    return Message(Command::SetStopSize, StopSizeCode(stop_bits));
}

std::vector<std::uint8_t> SetControl(Control control) {
    return Message(Command::SetControl, static_cast<std::uint8_t>(control));
}

std::vector<std::uint8_t> SetLineStateMask(std::uint8_t mask) {
    return Message(Command::SetLineStateMask, mask);
}

std::vector<std::uint8_t> SetModemStateMask(std::uint8_t mask) {
    return Message(Command::SetModemStateMask, mask);
}

std::vector<std::uint8_t> PurgeData(Purge which) {
    return Message(Command::PurgeData, static_cast<std::uint8_t>(which));
}

std::vector<std::uint8_t> FlowControlSuspend() {
    return {static_cast<std::uint8_t>(Command::FlowControlSuspend)};
}

std::vector<std::uint8_t> FlowControlResume() {
    return {static_cast<std::uint8_t>(Command::FlowControlResume)};
}

// One control value can name only one outbound mode, so this counts the modes that are on while
// keeping the last. Transmit XON/XOFF together with CTS makes two, and the answer is nullopt
// rather than half of what was asked. Only transmit bits are looked at; inbound flow control does
// not affect the result.
std::optional<Control> OutboundFlowOf(const FlowControl& flow) {
    std::optional<Control> outbound;
    int modes = 0;
    auto mode = [&](bool on, Control control) {
        if (!on) return;
        outbound = control;
        ++modes;
    };
    mode((flow.software & software_flow::kTransmit) != 0, Control::OutboundXonXoff);
    mode((flow.hardware & hardware_flow::kTransmitCts) != 0, Control::OutboundHardware);
    mode((flow.hardware & hardware_flow::kTransmitDsr) != 0, Control::OutboundDsr);
    mode((flow.hardware & hardware_flow::kTransmitDcd) != 0, Control::OutboundDcd);
    if (modes > 1) return std::nullopt;
    // The control value has no room for the characters themselves, so XON/XOFF with any but the
    // standard pair cannot be asked for. With software transmit flow off, the characters do not
    // matter.
    if ((flow.software & software_flow::kTransmit) != 0 &&
        (flow.xon != software_flow::kXon || flow.xoff != software_flow::kXoff)) {
        return std::nullopt;
    }
    // No mode on is a valid setting with a value of its own, unlike the nullopt above.
    return outbound.value_or(Control::OutboundNone);
}

// Reads the value by the command's own length. One that is too short gives nullopt, while bytes
// beyond those needed are ignored. A signature may be empty and is kept as text; suspend and
// resume carry no value, so it stays 0.
std::optional<OptionMessage> ReadMessage(Command command, std::span<const std::uint8_t> value) {
    OptionMessage message{.command = command, .value = 0, .text = {}};
    switch (command) {
        case Command::Signature:
            message.text.assign(value.begin(), value.end());
            return message;
        case Command::SetBaudRate:
            // All four bytes are indexed below, so this check must come first.
            if (value.size() < 4) return std::nullopt;
            message.value = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                            (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
            return message;
        case Command::FlowControlSuspend:
        case Command::FlowControlResume:
            return message;
        // The remaining commands carry one byte, the mirror of what Message builds.
        default:
            if (value.empty()) return std::nullopt;
            message.value = value[0];
            return message;
    }
}

std::optional<ServerMessage> ParseServerMessage(std::span<const std::uint8_t> payload) {
    // The empty check guards payload[0], and the lower bound keeps the subtraction below from
    // wrapping to a large code.
    if (payload.empty() || payload[0] < kServerOffset) return std::nullopt;
    const std::uint8_t code = static_cast<std::uint8_t>(payload[0] - kServerOffset);
    // Codes above PurgeData are turned away before the cast, since the default case of ReadMessage
    // would accept them as one-byte commands.
    if (code > static_cast<std::uint8_t>(Command::PurgeData)) return std::nullopt;
    return ReadMessage(static_cast<Command>(code), payload.subspan(1));
}

}  // namespace portbios::rfc2217
