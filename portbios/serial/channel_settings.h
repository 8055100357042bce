// What a channel is set to, and the defaults to which it starts and resets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "portbios/serial/line_settings.h"
#include "portbios/serial/line_signals.h"
#include "portbios/serial/register_bits.h"

namespace portbios {

struct WaterMarks {
    std::uint16_t transmit_low = 256;
    std::uint16_t receive_low = 512;
    std::uint16_t receive_high = 3584;

    bool operator==(const WaterMarks&) const = default;

    // TX low below the transmit size, RX low below RX high, RX high within
    // the receive size.
    bool FitBuffers(std::size_t receive_bytes, std::size_t transmit_bytes) const {
        return transmit_low < transmit_bytes && receive_low < receive_high &&
               receive_high <= receive_bytes;
    }
};

struct FlowControl {
    std::uint8_t software = 0;  // software_flow bits
    std::uint8_t hardware = 0;  // hardware_flow bits
    std::uint8_t xon = software_flow::kXon;
    std::uint8_t xoff = software_flow::kXoff;

    bool operator==(const FlowControl&) const = default;
};

// The statistics of 0xF4, by their AL.
enum class Counter : std::uint8_t {
    Received = 0,  // characters taken from the line, stored or not
    Sent = 1,      // characters put on the line
    // A character lost to a full receive buffer counts both as an overrun
    // and as an overflow; a receiver of its own (a tty's UART) can also
    // overrun while the buffer has room.
    Overruns = 2,  // overruns flagged in the line status
    ParityErrors = 3,
    FramingErrors = 4,
    BreaksReceived = 5,
    ReceiveOverflows = 6,  // characters lost to a full receive buffer
    ModemChanges = 7,      // changes of CTS, DSR, DCD and trailing edges of RI
};
inline constexpr std::size_t kCounterCount = 8;

struct ChannelDefaults {
    std::uint16_t receive_buffer_bytes = 4096;
    std::uint16_t transmit_buffer_bytes = 4096;
    WaterMarks marks;
    LineSettings line;
    ModemOutputs lines{.dtr = true, .rts = true};
    FlowControl flow;
    std::uint8_t receive_timeout_10ms = 100;
};

}  // namespace portbios
