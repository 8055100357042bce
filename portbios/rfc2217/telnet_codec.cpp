#include "portbios/rfc2217/telnet_codec.h"

#include <algorithm>
#include <cstring>

namespace portbios::telnet {
namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kNul = 0;

bool IsVerb(std::uint8_t byte) {
    return byte >= static_cast<std::uint8_t>(Verb::Will) &&
           byte <= static_cast<std::uint8_t>(Verb::Dont);
}

// The first byte in [at, end) that is sent with a second one after it (IAC;
// CR outside binary mode), or `end`.
const std::uint8_t* NextSpecial(const std::uint8_t* at, const std::uint8_t* end, bool binary) {
    if (binary) {
        const void* found = std::memchr(at, kIac, static_cast<std::size_t>(end - at));
        return found != nullptr ? static_cast<const std::uint8_t*>(found) : end;
    }
    return std::find_if(at, end, [](std::uint8_t byte) { return byte == kIac || byte == kCr; });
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

const std::uint8_t* Decoder::AddRun(const std::uint8_t* at, const std::uint8_t* end,
                                    std::vector<Event>& events) {
    if (!binary_ || after_cr_) {
        // CR NUL to look for: byte by byte.
        for (; at != end && *at != kIac; ++at) AddData(*at, events);
        return at;
    }
    const void* found = std::memchr(at, kIac, static_cast<std::size_t>(end - at));
    const auto* run_end = found != nullptr ? static_cast<const std::uint8_t*>(found) : end;
    if (run_end == at) return at;
    if (events.empty() || events.back().kind != Event::Kind::Data) {
        events.push_back(Event{.kind = Event::Kind::Data, .bytes = {}});
    }
    events.back().bytes.insert(events.back().bytes.end(), at, run_end);
    return run_end;
}

void Decoder::Feed(std::span<const std::uint8_t> input, std::vector<Event>& events) {
    while (!input.empty()) input = input.subspan(FeedToNegotiation(input, events));
}

std::size_t Decoder::FeedToNegotiation(std::span<const std::uint8_t> input,
                                       std::vector<Event>& events) {
    const std::uint8_t* at = input.data();
    const std::uint8_t* const end = at + input.size();
    while (at != end) {
        if (state_ == State::Data) {
            // Data comes in runs: each copied whole up to the next IAC.
            at = AddRun(at, end, events);
            if (at == end) break;
        }
        const std::uint8_t byte = *at++;
        switch (state_) {
            case State::Data:
                state_ = State::Iac;  // the run stopped at an IAC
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
                return static_cast<std::size_t>(at - input.data());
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
    return input.size();
}

void AppendData(std::span<const std::uint8_t> data, bool binary, std::vector<std::uint8_t>& out) {
    // Room as a vector grows, not to the byte: `out` may be a queue
    // appended to again and again.
    const std::size_t room = out.size() + data.size() + data.size() / 16;
    if (room > out.capacity()) out.reserve(std::max(room, 2 * out.capacity()));
    // One pass: the runs between the bytes that take a second one are
    // copied whole.
    const std::uint8_t* at = data.data();
    const std::uint8_t* const end = at + data.size();
    while (at != end) {
        const std::uint8_t* special = NextSpecial(at, end, binary);
        out.insert(out.end(), at, special);
        if (special == end) break;
        out.push_back(*special);
        out.push_back(*special == kIac ? kIac : kNul);
        at = special + 1;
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
