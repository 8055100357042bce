// One end of a Telnet connection with the COM Port Control option, either
// end, without the socket: what the peer sends is fed in, and what is to go
// back waits in one output queue for whoever writes the socket.
//
// Both ends keep the same option table and do the same things: they offer
// the same options when a connection opens (the COM port option first, then
// binary both ways and no go-ahead), answer the Telnet negotiation
// themselves (the options they agree to, a refusal for every other), answer
// the peer's request for their signature, and hand on what the connection
// carries: data, the COM port option's messages, and the option's agreement
// or refusal. The role says what differs between them:
//   - a client performs the option (it says WILL), a server has the client
//     perform it (it says DO, and takes a client's WILL or its DO alike);
//   - each reads the other's messages: a client the server's codes (the
//     client's plus 100), a server the client's; and signs with its own code.
//
// The queue is bounded: what would not fit is not queued, in part or at
// all, and the session says it has overflowed, which ends the connection for
// whoever holds it. A server can ask for an answer with every few bytes it
// sends, and one that never reads them would make a client's queue grow for
// ever. A server's session is given no bound: the server's half of the
// option (server_session.h) drops the line's data beyond its own, and the
// served port stops reading a client whose output is full.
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

enum class Role : std::uint8_t {
    Client,  // of a port on a device server
    Server,  // of a served port
};

// What the peer's bytes come to, in the order they came.
struct Incoming {
    enum class Kind : std::uint8_t {
        Data,            // `bytes`, unescaped
        Message,         // `message`, of the COM port option, from the peer's side
        ComPortAgreed,   // the option is on: the server is ready for the client's commands
        ComPortRefused,  // the server will not take it (a client's session only)
    };
    Kind kind = Kind::Data;
    std::vector<std::uint8_t> bytes;
    OptionMessage message;
};

// Bytes waiting for a socket, in order; the socket takes them off the front.
class OutputQueue {
public:
    std::span<const std::uint8_t> Bytes() const {
        return std::span<const std::uint8_t>(bytes_).subspan(sent_);
    }
    std::size_t size() const { return bytes_.size() - sent_; }
    void Append(std::span<const std::uint8_t> bytes);
    // `bytes` of the front have been written.
    void Written(std::size_t bytes);
    void Clear() {
        bytes_.clear();
        sent_ = 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t sent_ = 0;  // of the front of bytes_, written and not yet taken off
};

class Session {
public:
    // `signature` is what the peer is told when it asks who we are.
    Session(Role role, std::size_t max_output_bytes, std::string_view signature);

    // A new connection: everything forgotten, our offers queued.
    void Open();

    // Takes what arrived from the peer; appends what it comes to.
    void Feed(std::span<const std::uint8_t> bytes, std::vector<Incoming>& incoming);

    // The COM port option is on, whichever end asked for it.
    bool ComPortOn() const;

    // Queues data, IAC doubled (CR NUL outside binary mode), and a message of
    // the COM port option (its payload, our code first).
    void SendData(std::span<const std::uint8_t> data);
    void SendMessage(std::span<const std::uint8_t> payload);

    // What waits to be written to the socket; `bytes` of it have been.
    std::span<const std::uint8_t> Output() const { return output_.Bytes(); }
    void Written(std::size_t bytes) { output_.Written(bytes); }

    // Something did not fit in the queue: the peer does not read what it is
    // sent. Nothing is queued any more until Open.
    bool Overflowed() const { return overflowed_; }

private:
    // Queues `bytes` whole if they fit, else overflows.
    void Queue(std::span<const std::uint8_t> bytes);
    // What the decoder made of a piece of the peer's bytes (events_).
    void Handle(std::vector<Incoming>& incoming);
    void Negotiate(telnet::Verb verb, std::uint8_t option, std::vector<Incoming>& incoming);
    void HandleComPort(std::span<const std::uint8_t> payload, std::vector<Incoming>& incoming);

    Role role_ = Role::Client;
    std::size_t max_output_bytes_ = 0;
    std::vector<std::uint8_t> signature_;
    telnet::Decoder decoder_;
    telnet::OptionTable options_;
    OutputQueue output_;
    std::vector<std::uint8_t>
        scratch_;  // bytes to queue, before they are queued whole or not at all
    std::vector<telnet::Event> events_;
    bool overflowed_ = false;
    bool refused_told_ = false;
};

}  // namespace portbios::rfc2217
