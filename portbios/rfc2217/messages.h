// The messages of the Telnet COM Port Control option (RFC 2217): what a
// client asks of the port on a device server, and what the server answers or
// reports. Pure: payloads of the option's subnegotiation (the bytes after
// IAC SB 44, before IAC SE), built and read here, sent elsewhere.
//
// The server answers every setting with the value it now holds (a setting
// it cannot make comes back as another value), and reports line and modem
// state changes under the masks the client sets. Codes sent by the server are
// the client's plus 100.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "portbios/serial/channel_settings.h"
#include "portbios/serial/line_settings.h"

namespace portbios::rfc2217 {

enum class Command : std::uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,  // stop sending to me
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// Values of SET-CONTROL, in groups that each answer for themselves.
enum class Control : std::uint8_t {
    OutboundFlowRequest = 0,
    OutboundNone = 1,
    OutboundXonXoff = 2,
    OutboundHardware = 3,  // RTS/CTS
    BreakRequest = 4,
    BreakOn = 5,
    BreakOff = 6,
    DtrRequest = 7,
    DtrOn = 8,
    DtrOff = 9,
    RtsRequest = 10,
    RtsOn = 11,
    RtsOff = 12,
    InboundFlowRequest = 13,
    InboundNone = 14,
    InboundXonXoff = 15,
    InboundHardware = 16,
    OutboundDcd = 17,
    InboundDtr = 18,
    OutboundDsr = 19,
};

enum class ControlGroup : std::uint8_t { OutboundFlow, Break, Dtr, Rts, InboundFlow, Unknown };
ControlGroup GroupOf(std::uint8_t control);

// PURGE-DATA: which of the server's buffers to empty.
enum class Purge : std::uint8_t { Receive = 1, Transmit = 2, Both = 3 };

// Line state bits as the server reports them; they are the status byte's.
namespace line_state {
inline constexpr std::uint8_t kOverrun = 0x02;
inline constexpr std::uint8_t kParityError = 0x04;
inline constexpr std::uint8_t kFramingError = 0x08;
inline constexpr std::uint8_t kBreak = 0x10;
}  // namespace line_state

// --- Client to server ---
std::vector<std::uint8_t> SetBaudRate(std::uint32_t baud);  // 0 asks for the current rate
std::vector<std::uint8_t> SetDataSize(std::uint8_t bits);
std::vector<std::uint8_t> SetParity(Parity parity);
std::vector<std::uint8_t> SetStopSize(StopBits stop_bits);
std::vector<std::uint8_t> SetControl(Control control);
std::vector<std::uint8_t> SetLineStateMask(std::uint8_t mask);
std::vector<std::uint8_t> SetModemStateMask(std::uint8_t mask);
std::vector<std::uint8_t> PurgeData(Purge which);
std::vector<std::uint8_t> FlowControlSuspend();
std::vector<std::uint8_t> FlowControlResume();

// The wire codes of the settings, as the server answers them.
std::uint8_t ParityCode(Parity parity);
std::uint8_t StopSizeCode(StopBits stop_bits);

// The transmit flow mode the server is asked for (it holds its output on the
// wire itself). Nullopt when the protocol cannot carry it: two transmit modes
// at once, or transmit XON/XOFF with characters other than 0x11 and 0x13,
// which it has no message for. Receive flow is not the server's: the channel
// sends its own XON and XOFF and drops its own DTR and RTS.
std::optional<Control> OutboundFlowOf(const FlowControl& flow);

// --- Server to client ---
// A message of the option, from either side.
struct OptionMessage {
    Command command = Command::Signature;
    std::uint32_t value = 0;  // the rate, the size, the control value, the state byte or mask
    std::string text;         // Signature (a client's empty one asks for the server's)
};
using ServerMessage = OptionMessage;
// The message of `command` whose value is `value` (the payload after the
// code), read as both sides send it: four bytes for a rate, none for
// FLOWCONTROL-SUSPEND/RESUME, the text of a signature, one byte for the
// rest. Nullopt when the value is cut short.
std::optional<OptionMessage> ReadMessage(Command command, std::span<const std::uint8_t> value);
// Nullopt for a payload that is not a server's message of this option (a
// client's code, an unknown one, or one cut short).
std::optional<ServerMessage> ParseServerMessage(std::span<const std::uint8_t> payload);

}  // namespace portbios::rfc2217
