/*
 * Gives each kind of line event the fixed word that stands for it in a trace, through one switch
 * over the enum.
 */
#include "portbios/serial/events.h"

namespace portbios {

// The words are string literals, so the pointer stays good for the whole run and the caller frees
// nothing. A kind added to the enum needs its own case here, or it comes out as "unknown".
const char* LineEventName(LineEventKind kind) {
    switch (kind) {
        case LineEventKind::BreakSent:
            return "break_sent";
        case LineEventKind::BreakReceived:
            return "break_received";
        case LineEventKind::FramingError:
            return "framing_error";
        case LineEventKind::ParityError:
            return "parity_error";
        case LineEventKind::Overrun:
            return "overrun";
        case LineEventKind::FlowHeld:
            return "flow_held";
        case LineEventKind::FlowReleased:
            return "flow_released";
        case LineEventKind::ModemChange:
            return "modem_change";
        case LineEventKind::ClientConnected:
            return "client_connected";
        case LineEventKind::ClientRefused:
            return "client_refused";
        case LineEventKind::ClientDisconnected:
            return "client_disconnected";
        case LineEventKind::ClientSettings:
            return "client_settings";
        case LineEventKind::DataDropped:
            return "data_dropped";
        case LineEventKind::DeviceFault:
            return "device_fault";
        case LineEventKind::DeviceRecovered:
            return "device_recovered";
        case LineEventKind::Impairment:
            return "impairment";
    }
    // Reached only by a value that is none of the enumerators, such as a stray number cast to the
    // enum.
    return "unknown";
}

}  // namespace portbios
