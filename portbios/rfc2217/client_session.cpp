/*
 * Turns the server's bytes into Incoming entries and builds the replies in a bounded output queue.
 * Feed runs the decoder, then handles its events in order: data and option messages go to the
 * caller, negotiations go through the option table, whose answers are queued. Replies built in
 * scratch_ enter the queue through Queue, while SendData writes to it directly and undoes what
 * does not fit. Once either overflows, both ignore further output until Open.
 */
#include "portbios/rfc2217/client_session.h"

#include <algorithm>
#include <optional>

namespace portbios::rfc2217 {
namespace {

namespace option = telnet::option;

}  // namespace

// Ends in Open, so a new session already has its requests waiting in Output. A bound too small for
// them leaves it overflowed from the start.
ClientSession::ClientSession(std::size_t max_output_bytes, std::string_view signature)
    : max_output_bytes_(max_output_bytes), signature_(signature.begin(), signature.end()) {
    Open();
}

void ClientSession::Open() {
    // Decoder and option table are replaced whole, so a half-read command or an agreed option
    // cannot carry over to the next connection.
    decoder_ = telnet::Decoder();
    options_ = telnet::OptionTable();
    options_.SupportLocal(option::kBinary);
    options_.SupportLocal(option::kSuppressGoAhead);
    options_.SupportLocal(option::kComPort);
    options_.SupportRemote(option::kBinary);
    options_.SupportRemote(option::kSuppressGoAhead);
    output_.clear();
    overflowed_ = false;
    refused_told_ = false;
    scratch_.clear();
    options_.RequestLocal(option::kComPort, scratch_);
    options_.RequestLocal(option::kBinary, scratch_);
    options_.RequestRemote(option::kBinary, scratch_);
    options_.RequestLocal(option::kSuppressGoAhead, scratch_);
    options_.RequestRemote(option::kSuppressGoAhead, scratch_);
    // Queued in one piece: the opening requests go out together or not at all.
    Queue(scratch_);
}

void ClientSession::Queue(std::span<const std::uint8_t> bytes) {
    if (overflowed_) return;
    // The subtraction cannot wrap, because output_ never stays longer than the bound. With a bound
    // of 100 and 90 bytes waiting, 10 more fit and 11 overflow.
    if (bytes.size() > max_output_bytes_ - output_.size()) {
        overflowed_ = true;
        return;
    }
    output_.insert(output_.end(), bytes.begin(), bytes.end());
}

void ClientSession::Written(std::size_t bytes) {
    // Capped at the queue's length, so too large a count empties it. Room freed here does not
    // clear overflowed_.
    output_.erase(output_.begin(),
                  output_.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, output_.size())));
}

void ClientSession::SendData(std::span<const std::uint8_t> data) {
    if (overflowed_) return;
    // Escaped straight onto the queue, and taken back whole if it does not
    // fit.
    const std::size_t before = output_.size();
    // The length is tested only afterwards because escaping can double it: how many bytes are
    // added depends on the data and on our binary mode.
    telnet::AppendData(data, options_.LocalOn(option::kBinary), output_);
    if (output_.size() > max_output_bytes_) {
        output_.resize(before);
        overflowed_ = true;
    }
}

// The payload must not be a view of scratch_, which is cleared before the payload is read.
void ClientSession::SendMessage(std::span<const std::uint8_t> payload) {
    scratch_.clear();
    telnet::AppendSubnegotiation(option::kComPort, payload, scratch_);
    Queue(scratch_);
}

void ClientSession::Negotiate(telnet::Verb verb, std::uint8_t negotiated,
                              std::vector<Incoming>& incoming) {
    // Taken before the table changes, so that only a change from off to on is reported as
    // agreement and a repeated one is not.
    const bool was_on = ComPortOn();
    scratch_.clear();
    options_.Receive(verb, negotiated, scratch_);
    Queue(scratch_);
    // Decoding follows the server's binary mode, and SendData follows ours; the two directions are
    // agreed separately.
    decoder_.SetBinary(options_.RemoteOn(option::kBinary));
    if (options_.LocalRefused(option::kComPort)) {
        if (!refused_told_)
            incoming.push_back(
                {.kind = Incoming::Kind::ComPortRefused, .bytes = {}, .message = {}});
        // Keeps the refusal to one report per connection, however many negotiations follow it.
        refused_told_ = true;
    } else if (!was_on && ComPortOn()) {
        incoming.push_back({.kind = Incoming::Kind::ComPortAgreed, .bytes = {}, .message = {}});
    }
}

void ClientSession::Feed(std::span<const std::uint8_t> bytes, std::vector<Incoming>& incoming) {
    events_.clear();
    decoder_.Feed(bytes, events_);
    for (telnet::Event& event : events_) {
        switch (event.kind) {
            case telnet::Event::Kind::Data:
                // The bytes are moved out, which is fine as events_ is cleared at the next Feed.
                incoming.push_back(
                    {.kind = Incoming::Kind::Data, .bytes = std::move(event.bytes), .message = {}});
                break;
            case telnet::Event::Kind::Negotiation:
                Negotiate(event.verb, event.option, incoming);
                break;
            case telnet::Event::Kind::Subnegotiation: {
                if (event.option != option::kComPort) break;
                const std::optional<ServerMessage> message = ParseServerMessage(event.bytes);
                if (!message) break;
                if (message->command == Command::Signature && message->text.empty()) {
                    // An empty signature asks for ours.
                    std::vector<std::uint8_t> payload{
                        static_cast<std::uint8_t>(Command::Signature)};
                    payload.insert(payload.end(), signature_.begin(), signature_.end());
                    SendMessage(payload);
                    break;
                }
                incoming.push_back(
                    {.kind = Incoming::Kind::Message, .bytes = {}, .message = *message});
                break;
            }
            case telnet::Event::Kind::Command:
                break;
        }
    }
}

}  // namespace portbios::rfc2217
