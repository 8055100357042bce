/*
 * Records what is plugged into each channel and answers from that where its output goes and what
 * drives its inputs. It holds no signal levels: the caller supplies the outputs through a
 * callback.
 */
#include "portbios/lines/wiring.h"

namespace portbios {

bool Wiring::AddCable(std::size_t a, std::size_t b) {
    // Free also checks the range, so a bad index is refused here, while FarEnd and InputsOf throw
    // on one.
    if (a == b || !Free(a) || !Free(b)) return false;
    // Both ends are written together, so FarEnd leads back from either side.
    connections_[a] = {.kind = Attachment::Cable, .peer = b};
    connections_[b] = {.kind = Attachment::Cable, .peer = a};
    return true;
}

bool Wiring::AddLoopbackPlug(std::size_t channel) {
    if (!Free(channel)) return false;
    // The channel is its own peer, so FarEnd needs no special case for a plug.
    connections_[channel] = {.kind = Attachment::LoopbackPlug, .peer = channel};
    return true;
}

std::optional<std::size_t> Wiring::FarEnd(std::size_t channel) const {
    const Connection& connection = connections_.at(channel);
    if (connection.kind == Attachment::Open) return std::nullopt;
    return connection.peer;
}

ModemInputs Wiring::InputsOf(std::size_t channel,
                             const std::function<ModemOutputs(std::size_t)>& outputs_of) const {
    const Connection& connection = connections_.at(channel);
    switch (connection.kind) {
        case Attachment::Cable: {
            const ModemOutputs far = outputs_of(connection.peer);
            return {.cts = far.rts, .dsr = far.dtr, .ri = false, .dcd = far.dtr};
        }
        case Attachment::LoopbackPlug: {
            const ModemOutputs own = outputs_of(channel);
            return {.cts = own.rts, .dsr = own.dtr, .ri = own.dtr, .dcd = own.dtr};
        }
        case Attachment::Open:
            break;
    }
    return {};
}

}  // namespace portbios
