// The COM port option as a server sees it: the client's messages read, and
// the server's answers and notifications built. Pure, as messages.h: the
// payloads of the option's subnegotiation, sent elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "portbios/rfc2217/messages.h"

namespace portbios::rfc2217 {

// Modem state bits as the server reports them; they are the modem status
// byte's.
namespace modem_state {
inline constexpr std::uint8_t kCtsDelta = 0x01;
inline constexpr std::uint8_t kDsrDelta = 0x02;
inline constexpr std::uint8_t kRiTrailingEdge = 0x04;
inline constexpr std::uint8_t kDcdDelta = 0x08;
inline constexpr std::uint8_t kCts = 0x10;
inline constexpr std::uint8_t kDsr = 0x20;
inline constexpr std::uint8_t kRi = 0x40;
inline constexpr std::uint8_t kDcd = 0x80;
}  // namespace modem_state

// Codes of SET-PARITY and SET-STOPSIZE beyond those a channel has.
inline constexpr std::uint8_t kParityMark = 4;
inline constexpr std::uint8_t kParitySpace = 5;
inline constexpr std::uint8_t kStopSizeOneAndHalf = 3;

using ClientMessage = OptionMessage;
// Nullopt for a payload that is not a client's message of this option (a
// server's code, an unknown one, or one cut short). NOTIFY-LINESTATE and
// NOTIFY-MODEMSTATE may come bare, asking for the state as it stands.
std::optional<ClientMessage> ParseClientMessage(std::span<const std::uint8_t> payload);

// The server's answer to `command` (its code plus kServerOffset) with
// `value`: four bytes for a rate, none for FLOWCONTROL-SUSPEND/RESUME, one
// byte for the rest.
std::vector<std::uint8_t> ServerAnswer(Command command, std::uint32_t value);

}  // namespace portbios::rfc2217
