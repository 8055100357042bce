#include "portbios/rfc2217/session.h"

#include <algorithm>
#include <optional>

#include "portbios/rfc2217/server_messages.h"

namespace portbios::rfc2217 {
namespace {

namespace option = telnet::option;

// Written bytes are taken off the front of the queue once this many have
// gathered, or when it empties: not at every write, so that a socket that
// takes a little at a time does not cost a move of the whole queue each time.
constexpr std::size_t kCompactBytes = 4096;

}  // namespace

// Out of line: g++ 12 at -O3 warns, wrongly, of an overflow where this
// insert is inlined into a caller that appends to an empty queue.
void OutputQueue::Append(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void OutputQueue::Written(std::size_t bytes) {
    sent_ += std::min(bytes, size());
    if (sent_ == bytes_.size()) {
        Clear();
    } else if (sent_ >= kCompactBytes) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(sent_));
        sent_ = 0;
    }
}

Session::Session(Role role, std::size_t max_output_bytes, std::string_view signature)
    : role_(role),
      max_output_bytes_(max_output_bytes),
      signature_(signature.begin(), signature.end()) {
    Open();
}

void Session::Open() {
    decoder_ = telnet::Decoder();
    options_ = telnet::OptionTable();
    options_.SupportLocal(option::kBinary);
    options_.SupportLocal(option::kSuppressGoAhead);
    options_.SupportLocal(option::kComPort);
    options_.SupportRemote(option::kBinary);
    options_.SupportRemote(option::kSuppressGoAhead);
    if (role_ == Role::Server) options_.SupportRemote(option::kComPort);
    output_.Clear();
    overflowed_ = false;
    refused_told_ = false;
    scratch_.clear();
    if (role_ == Role::Client) {
        options_.RequestLocal(option::kComPort, scratch_);
    } else {
        options_.RequestRemote(option::kComPort, scratch_);
    }
    options_.RequestLocal(option::kBinary, scratch_);
    options_.RequestRemote(option::kBinary, scratch_);
    options_.RequestLocal(option::kSuppressGoAhead, scratch_);
    options_.RequestRemote(option::kSuppressGoAhead, scratch_);
    Queue(scratch_);
}

bool Session::ComPortOn() const {
    return options_.LocalOn(option::kComPort) || options_.RemoteOn(option::kComPort);
}

void Session::Queue(std::span<const std::uint8_t> bytes) {
    if (overflowed_) return;
    if (bytes.size() > max_output_bytes_ - output_.size()) {
        overflowed_ = true;
        return;
    }
    output_.Append(bytes);
}

void Session::SendData(std::span<const std::uint8_t> data) {
    scratch_.clear();
    telnet::AppendData(data, options_.LocalOn(option::kBinary), scratch_);
    Queue(scratch_);
}

void Session::SendMessage(std::span<const std::uint8_t> payload) {
    scratch_.clear();
    telnet::AppendSubnegotiation(option::kComPort, payload, scratch_);
    Queue(scratch_);
}

void Session::Negotiate(telnet::Verb verb, std::uint8_t negotiated,
                        std::vector<Incoming>& incoming) {
    const bool was_on = ComPortOn();
    scratch_.clear();
    options_.Receive(verb, negotiated, scratch_);
    Queue(scratch_);
    decoder_.SetBinary(options_.RemoteOn(option::kBinary));
    // A server that will not have the option can only be left; a client
    // that will not is its holder's to judge, by the time it has had.
    if (role_ == Role::Client && options_.LocalRefused(option::kComPort)) {
        if (!refused_told_)
            incoming.push_back(
                {.kind = Incoming::Kind::ComPortRefused, .bytes = {}, .message = {}});
        refused_told_ = true;
    } else if (!was_on && ComPortOn()) {
        incoming.push_back({.kind = Incoming::Kind::ComPortAgreed, .bytes = {}, .message = {}});
    }
}

void Session::HandleComPort(std::span<const std::uint8_t> payload,
                            std::vector<Incoming>& incoming) {
    const std::optional<OptionMessage> message =
        role_ == Role::Client ? ParseServerMessage(payload) : ParseClientMessage(payload);
    if (!message) return;
    if (message->command == Command::Signature && message->text.empty()) {
        // An empty signature asks for ours.
        const std::uint8_t code = role_ == Role::Client ? 0 : kServerOffset;
        std::vector<std::uint8_t> answer{
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(Command::Signature) + code)};
        answer.insert(answer.end(), signature_.begin(), signature_.end());
        SendMessage(answer);
        return;
    }
    incoming.push_back({.kind = Incoming::Kind::Message, .bytes = {}, .message = *message});
}

void Session::Feed(std::span<const std::uint8_t> bytes, std::vector<Incoming>& incoming) {
    // Up to each negotiation at a time: what it agrees (binary mode, read
    // without CR NUL) holds from the byte after it, in the same piece.
    while (!bytes.empty()) {
        events_.clear();
        bytes = bytes.subspan(decoder_.FeedToNegotiation(bytes, events_));
        Handle(incoming);
    }
    events_.clear();
}

void Session::Handle(std::vector<Incoming>& incoming) {
    for (telnet::Event& event : events_) {
        switch (event.kind) {
            case telnet::Event::Kind::Data:
                incoming.push_back(
                    {.kind = Incoming::Kind::Data, .bytes = std::move(event.bytes), .message = {}});
                break;
            case telnet::Event::Kind::Negotiation:
                Negotiate(event.verb, event.option, incoming);
                break;
            case telnet::Event::Kind::Subnegotiation:
                if (event.option == option::kComPort) HandleComPort(event.bytes, incoming);
                break;
            case telnet::Event::Kind::Command:
                break;
        }
    }
}

}  // namespace portbios::rfc2217
