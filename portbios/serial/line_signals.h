// The signals on a serial line besides the data: the outputs a channel drives
// and the inputs it sees.
#pragma once

#include <cstdint>

#include "portbios/serial/register_bits.h"

namespace portbios {

struct ModemOutputs {
    bool dtr = false;
    bool rts = false;

    bool operator==(const ModemOutputs&) const = default;

    std::uint8_t Bits() const {
        return static_cast<std::uint8_t>((dtr ? modem_lines::kDtr : 0) |
                                         (rts ? modem_lines::kRts : 0));
    }
    static ModemOutputs FromBits(std::uint8_t bits) {
        return {.dtr = (bits & modem_lines::kDtr) != 0, .rts = (bits & modem_lines::kRts) != 0};
    }
};

struct ModemInputs {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;

    bool operator==(const ModemInputs&) const = default;

    // The upper half of the modem status byte, as the modem status
    // register and an RFC 2217 modem state carry it.
    std::uint8_t Bits() const {
        return static_cast<std::uint8_t>(
            (cts ? modem_status::kCts : 0) | (dsr ? modem_status::kDsr : 0) |
            (ri ? modem_status::kRi : 0) | (dcd ? modem_status::kDcd : 0));
    }
    // The inputs a modem status byte shows; its lower half (the changes)
    // is not theirs, and is ignored.
    static ModemInputs FromBits(std::uint8_t bits) {
        return {.cts = (bits & modem_status::kCts) != 0,
                .dsr = (bits & modem_status::kDsr) != 0,
                .ri = (bits & modem_status::kRi) != 0,
                .dcd = (bits & modem_status::kDcd) != 0};
    }
};

}  // namespace portbios
