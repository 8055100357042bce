/*
 * Reads a client's COM port payload into a ClientMessage and builds the payloads a server answers
 * with; the code is checked here and its value left to ReadMessage.
 */
#include "portbios/rfc2217/server_messages.h"

namespace portbios::rfc2217 {

std::optional<ClientMessage> ParseClientMessage(std::span<const std::uint8_t> payload) {
    // Codes above 12 go no further, the server's own (from 100) among them, so the cast below
    // always gives a named Command.
    if (payload.empty() || payload[0] > static_cast<std::uint8_t>(Command::PurgeData)) {
        return std::nullopt;
    }
    const auto command = static_cast<Command>(payload[0]);
    // A client asks for the line or modem state with the code alone.
    if (payload.size() == 1 &&
        (command == Command::NotifyLineState || command == Command::NotifyModemState)) {
        return ClientMessage{.command = command, .value = 0, .text = {}};
    }
    return ReadMessage(command, payload.subspan(1));
}

std::vector<std::uint8_t> ServerAnswer(Command command, std::uint32_t value) {
    const auto code = static_cast<std::uint8_t>(static_cast<std::uint8_t>(command) + kServerOffset);
    switch (command) {
        case Command::SetBaudRate:
            // A rate goes high byte first: 9600 (0x2580) becomes 101, 0, 0, 0x25, 0x80.
            return {code, static_cast<std::uint8_t>(value >> 24),
                    static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value)};
        case Command::FlowControlSuspend:
        case Command::FlowControlResume:
            return {code};
        default:
            // One byte of the value is sent and the higher ones are lost, so it must fit in 8
            // bits.
            return {code, static_cast<std::uint8_t>(value)};
    }
}

}  // namespace portbios::rfc2217
