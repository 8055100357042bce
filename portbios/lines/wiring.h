// What is plugged into each channel's connector, and what that does to its
// signals.
//
// A null-modem cable joins two channels: each side's transmit goes to the
// other's receive, RTS to the other's CTS, DTR to the other's DSR and DCD,
// and a break crosses it. A loopback plug on one channel does the same to the
// channel itself, and also feeds DTR to RI. An open connector takes what the
// channel sends and drives none of its inputs.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "portbios/serial/line_signals.h"

namespace portbios {

enum class Attachment { Open, Cable, LoopbackPlug };

struct Connection {
    Attachment kind = Attachment::Open;
    std::size_t peer = 0;  // the far end of a cable
};

class Wiring {
public:
    explicit Wiring(std::size_t channel_count) : connections_(channel_count) {}

    std::size_t size() const { return connections_.size(); }
    const Connection& at(std::size_t channel) const { return connections_.at(channel); }

    // False when either channel does not exist, is the same, or already has
    // something plugged in.
    bool AddCable(std::size_t a, std::size_t b);
    bool AddLoopbackPlug(std::size_t channel);

    // The channel whose receiver and inputs `channel`'s transmit and outputs
    // reach; nullopt for an open connector.
    std::optional<std::size_t> FarEnd(std::size_t channel) const;

    // The inputs of `channel`, given the outputs of every channel.
    ModemInputs InputsOf(std::size_t channel,
                         const std::function<ModemOutputs(std::size_t)>& outputs_of) const;

private:
    bool Free(std::size_t channel) const {
        return channel < connections_.size() && connections_[channel].kind == Attachment::Open;
    }

    std::vector<Connection> connections_;
};

}  // namespace portbios
