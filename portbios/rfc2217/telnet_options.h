// Telnet option negotiation (RFC 855, with the queue method of RFC 1143 cut
// down to what a client needs): which options each side has agreed to, and
// the answer owed to each WILL/WONT/DO/DONT from the peer. Pure: it returns
// the bytes to send and touches no socket.
//
// Each option has two sides, ours ("we will") and the peer's ("he will").
// We agree only to the options we were told we support, answer everything
// else with a refusal, and never answer a message that changes nothing, so
// that two ends cannot loop.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "portbios/rfc2217/telnet_codec.h"

namespace portbios::telnet {

class OptionTable {
public:
    // Options we accept to perform ourselves, and to have the peer perform.
    void SupportLocal(std::uint8_t option) { sides_[option].local_supported = true; }
    void SupportRemote(std::uint8_t option) { sides_[option].remote_supported = true; }

    // Asks for an option: WILL (ours) or DO (the peer's). Nothing is sent
    // when it is already on or asked for.
    void RequestLocal(std::uint8_t option, std::vector<std::uint8_t>& out);
    void RequestRemote(std::uint8_t option, std::vector<std::uint8_t>& out);

    // Takes the peer's message and appends the answer it is owed, if any.
    void Receive(Verb verb, std::uint8_t option, std::vector<std::uint8_t>& out);

    bool LocalOn(std::uint8_t option) const { return sides_[option].local == State::Yes; }
    bool RemoteOn(std::uint8_t option) const { return sides_[option].remote == State::Yes; }
    // The peer said no to an option we asked to perform (DONT after our
    // WILL, or while it was on).
    bool LocalRefused(std::uint8_t option) const { return sides_[option].local_refused; }

private:
    enum class State : std::uint8_t { No, Yes, WantYes };
    struct Sides {
        State local = State::No;
        State remote = State::No;
        bool local_supported = false;
        bool remote_supported = false;
        bool local_refused = false;
    };

    std::array<Sides, 256> sides_{};
};

}  // namespace portbios::telnet
