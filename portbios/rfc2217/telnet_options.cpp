/*
 * Runs each option's two sides as separate state machines over No, WantYes and Yes, appending any
 * reply to the caller's buffer. A request moves a side from No to WantYes and sends the opening
 * message; Receive then settles it at Yes or No. WantYes is what tells the answer to our own
 * request from a fresh one by the peer.
 */
#include "portbios/rfc2217/telnet_options.h"

namespace portbios::telnet {

void OptionTable::RequestLocal(std::uint8_t option, std::vector<std::uint8_t>& out) {
    Sides& side = sides_[option];
    if (side.local != State::No) return;
    side.local = State::WantYes;
    // A new attempt forgets the earlier refusal, so LocalRefused reads false until another DONT
    // takes effect.
    side.local_refused = false;
    AppendNegotiation(Verb::Will, option, out);
}

void OptionTable::RequestRemote(std::uint8_t option, std::vector<std::uint8_t>& out) {
    Sides& side = sides_[option];
    if (side.remote != State::No) return;
    side.remote = State::WantYes;
    AppendNegotiation(Verb::Do, option, out);
}

void OptionTable::Receive(Verb verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
    Sides& side = sides_[option];
    switch (verb) {
        case Verb::Do:
            if (side.local == State::Yes) return;
            if (side.local == State::WantYes) {
                side.local = State::Yes;  // the answer to our WILL
            } else if (side.local_supported) {
                side.local = State::Yes;
                AppendNegotiation(Verb::Will, option, out);
            } else {
                AppendNegotiation(Verb::Wont, option, out);
            }
            return;
        case Verb::Dont:
            if (side.local == State::No) return;
            // From WantYes the DONT already answers our WILL; a side that was on still owes the
            // confirming WONT.
            if (side.local == State::Yes) AppendNegotiation(Verb::Wont, option, out);
            side.local = State::No;
            side.local_refused = true;
            return;
        case Verb::Will:
            if (side.remote == State::Yes) return;
            // remote_supported is not consulted here, since RequestRemote has already asked for
            // the option.
            if (side.remote == State::WantYes) {
                side.remote = State::Yes;
            } else if (side.remote_supported) {
                side.remote = State::Yes;
                AppendNegotiation(Verb::Do, option, out);
            } else {
                AppendNegotiation(Verb::Dont, option, out);
            }
            return;
        case Verb::Wont:
            if (side.remote == State::No) return;
            if (side.remote == State::Yes) AppendNegotiation(Verb::Dont, option, out);
            side.remote = State::No;
            return;
    }
}

}  // namespace portbios::telnet
