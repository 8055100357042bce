#include "portbios/rfc2217/telnet_codec.h"

namespace portbios::telnet {
namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kNul = 0;

bool IsVerb(std::uint8_t byte) {
    return byte >= static_cast<std::uint8_t>(Verb::Will) &&
           byte <= static_cast<std::uint8_t>(Verb::Dont);
}

}  // namespace

void Decoder::AddData(std::uint8_t byte, std::vector<Event>& events) {
    const bool was_after_cr = after_cr_;
    after_cr_ = !binary_ && byte == kCr;
    if (was_after_cr && byte == kNul) return;  // the NUL that follows a CR
    if (events.empty() || events.back().kind != Event::Kind::Data) {
        events.push_back(Event{.kind = Event::Kind::Data, .bytes = {}});
    }
    events.back().bytes.push_back(byte);
}

void Decoder::Feed(std::span<const std::uint8_t> input, std::vector<Event>& events) {
    for (const std::uint8_t byte : input) {
        switch (state_) {
            case State::Data:
                if (byte == kIac) {
                    state_ = State::Iac;
                } else {
                    AddData(byte, events);
                }
                break;
            case State::Iac:
                if (byte == kIac) {
                    AddData(byte, events);
                    state_ = State::Data;
                } else if (IsVerb(byte)) {
                    verb_ = static_cast<Verb>(byte);
                    state_ = State::Verb;
                } else if (byte == kSb) {
                    state_ = State::SbOption;
                } else {
                    // A lone SE, NOP, GA and the like: nothing to do with
                    // them but tell.
                    events.push_back(
                        Event{.kind = Event::Kind::Command, .command = byte, .bytes = {}});
                    state_ = State::Data;
                }
                break;
            case State::Verb:
                events.push_back(Event{
                    .kind = Event::Kind::Negotiation, .verb = verb_, .option = byte, .bytes = {}});
                state_ = State::Data;
                break;
            case State::SbOption:
                sb_option_ = byte;
                sb_payload_.clear();
                state_ = State::Sb;
                break;
            case State::Sb:
                if (byte == kIac) {
                    state_ = State::SbIac;
                } else if (sb_payload_.size() < kMaxSubnegotiationBytes) {
                    sb_payload_.push_back(byte);
                }
                break;
            case State::SbIac:
                if (byte == kSe) {
                    events.push_back(Event{.kind = Event::Kind::Subnegotiation,
                                           .option = sb_option_,
                                           .bytes = sb_payload_});
                    sb_payload_.clear();
                    state_ = State::Data;
                } else {
                    // IAC IAC is a 0xFF of the payload; any other command
                    // inside a subnegotiation is a fault of the sender,
                    // taken as payload rather than lost.
                    if (byte != kIac && sb_payload_.size() < kMaxSubnegotiationBytes) {
                        sb_payload_.push_back(kIac);
                    }
                    if (sb_payload_.size() < kMaxSubnegotiationBytes) sb_payload_.push_back(byte);
                    state_ = State::Sb;
                }
                break;
        }
    }
}

void AppendData(std::span<const std::uint8_t> data, bool binary, std::vector<std::uint8_t>& out) {
    out.reserve(out.size() + data.size() + data.size() / 16);
    for (const std::uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac) {
            out.push_back(kIac);
        } else if (!binary && byte == kCr) {
            out.push_back(kNul);
        }
    }
}

void AppendNegotiation(Verb verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
    out.push_back(kIac);
    out.push_back(static_cast<std::uint8_t>(verb));
    out.push_back(option);
}

void AppendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                          std::vector<std::uint8_t>& out) {
    out.push_back(kIac);
    out.push_back(kSb);
    out.push_back(option);
    for (const std::uint8_t byte : payload) {
        out.push_back(byte);
        if (byte == kIac) out.push_back(kIac);
    }
    out.push_back(kIac);
    out.push_back(kSe);
}

}  // namespace portbios::telnet
