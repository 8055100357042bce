// The client's end of a Telnet connection with the COM Port Control option,
// without the socket: what the server sends is fed in, and what is to go back
// waits in an output queue of bounded size for whoever writes the socket.
//
// The session answers the Telnet negotiation itself (the options we agree
// to, a refusal for every other) and the server's request for our
// signature, and hands on what the connection carries: data, the COM port
// option's messages, and the option's agreement or refusal. A server can ask
// for an answer with every few bytes it sends; one that never reads them
// would make the queue grow for ever, so nothing is queued beyond the bound:
// what would not fit is dropped and the session says it has overflowed, which
// ends the connection for whoever holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "portbios/rfc2217/messages.h"
#include "portbios/rfc2217/telnet_codec.h"
#include "portbios/rfc2217/telnet_options.h"

namespace portbios::rfc2217 {

// What the server's bytes come to, in the order they came.
struct Incoming {
    enum class Kind : std::uint8_t {
        Data,            // `bytes`, unescaped
        Message,         // `message`, of the COM port option
        ComPortAgreed,   // the server takes the option: it is ready for its commands
        ComPortRefused,  // the server will not take it
    };
    Kind kind = Kind::Data;
    std::vector<std::uint8_t> bytes;
    ServerMessage message;
};

class ClientSession {
public:
    // `signature` is what the server is told when it asks who we are.
    ClientSession(std::size_t max_output_bytes, std::string_view signature);

    // A new connection: everything forgotten, our requests (the COM port
    // option, binary both ways, no go-ahead) queued.
    void Open();

    // Takes what arrived from the server; appends what it comes to.
    void Feed(std::span<const std::uint8_t> bytes, std::vector<Incoming>& incoming);

    bool ComPortOn() const { return options_.LocalOn(telnet::option::kComPort); }

    // Queues the channel's data, IAC doubled (CR NUL outside binary mode),
    // and a message of the COM port option.
    void SendData(std::span<const std::uint8_t> data);
    void SendMessage(std::span<const std::uint8_t> payload);

    // What waits to be written to the socket; `bytes` of it have been.
    std::span<const std::uint8_t> Output() const { return output_; }
    void Written(std::size_t bytes);

    // Something did not fit in the queue: the server does not read what it
    // is sent. Nothing is queued any more until Open.
    bool Overflowed() const { return overflowed_; }
    std::size_t max_output_bytes() const { return max_output_bytes_; }

private:
    void Queue(std::span<const std::uint8_t> bytes);
    void Negotiate(telnet::Verb verb, std::uint8_t option, std::vector<Incoming>& incoming);

    std::size_t max_output_bytes_ = 0;
    std::vector<std::uint8_t> signature_;
    telnet::Decoder decoder_;
    telnet::OptionTable options_;
    std::vector<std::uint8_t> output_;
    std::vector<std::uint8_t> scratch_;  // an answer, before it is queued whole or not at all
    std::vector<telnet::Event> events_;
    bool overflowed_ = false;
    bool refused_told_ = false;
};

}  // namespace portbios::rfc2217
