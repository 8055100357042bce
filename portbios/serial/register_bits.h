// The bits of the bytes and words a channel reports and takes, as they stand
// in the registers of interrupt 0x14 and in a channel's status block.
#pragma once

#include <cstdint>

namespace portbios {

// Line status: AH of most functions, DH of the counting ones.
namespace line_status {
inline constexpr std::uint8_t kDataReady = 0x01;      // receive buffer not empty
inline constexpr std::uint8_t kOverrun = 0x02;        // a character was lost (latched)
inline constexpr std::uint8_t kParityError = 0x04;    // a character came with bad parity (latched)
inline constexpr std::uint8_t kFramingError = 0x08;   // a character came with a bad frame (latched)
inline constexpr std::uint8_t kBreakReceived = 0x10;  // the line was held in break (latched)
inline constexpr std::uint8_t kTransmitEmpty = 0x20;  // transmit buffer empty
inline constexpr std::uint8_t kTransmitterIdle = 0x40;  // buffer empty and nothing on the wire
inline constexpr std::uint8_t kTimeOut = 0x80;  // the call gave up waiting, or found nothing
// The error bits that stay set until reported or cleared.
inline constexpr std::uint8_t kLatched = kOverrun | kParityError | kFramingError | kBreakReceived;
}  // namespace line_status

// Modem status: AL of 0x00, 0x03, 0x04, 0x05 and 0x08.
namespace modem_status {
inline constexpr std::uint8_t kCtsChanged = 0x01;      // since the last 0x03
inline constexpr std::uint8_t kDsrChanged = 0x02;      // since the last 0x03
inline constexpr std::uint8_t kRiTrailingEdge = 0x04;  // RI went from on to off
inline constexpr std::uint8_t kDcdChanged = 0x08;      // since the last 0x03
inline constexpr std::uint8_t kCts = 0x10;             // clear to send
inline constexpr std::uint8_t kDsr = 0x20;             // data set ready
inline constexpr std::uint8_t kRi = 0x40;              // ring indicator
inline constexpr std::uint8_t kDcd = 0x80;             // data carrier detect
inline constexpr std::uint8_t kChanges = kCtsChanged | kDsrChanged | kRiTrailingEdge | kDcdChanged;
}  // namespace modem_status

// The channel's own outputs: BL of 0x05, byte 8 of a status block.
namespace modem_lines {
inline constexpr std::uint8_t kDtr = 0x01;  // data terminal ready
inline constexpr std::uint8_t kRts = 0x02;  // request to send
inline constexpr std::uint8_t kAll = kDtr | kRts;
}  // namespace modem_lines

// Software flow control (XON/XOFF): BH of 0x1E, AH of 0x0C.
namespace software_flow {
inline constexpr std::uint8_t kTransmit = 0x01;  // an XOFF received stops our transmitter
inline constexpr std::uint8_t kReceive = 0x02;   // we send XOFF when our receive buffer fills
inline constexpr std::uint8_t kAll = kTransmit | kReceive;
// The characters that stop and restart a transmitter, unless 0x1E names
// others: DC3 and DC1 of ASCII, as every terminal sends them.
inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint8_t kXoff = 0x13;
}  // namespace software_flow

// Pacing: AL of 0xFE, another spelling of the software flow bits.
namespace pacing {
inline constexpr std::uint8_t kReceive = 0x40;   // receive XON/XOFF
inline constexpr std::uint8_t kTransmit = 0x80;  // transmit XON/XOFF
}  // namespace pacing

// Hardware flow control: BL of 0x1E, AL of 0x0C. The receive side names the
// outputs we drop to hold the far end off, the transmit side the inputs that
// must all be on for our characters to leave.
namespace hardware_flow {
inline constexpr std::uint8_t kReceiveDtr = 0x01;
inline constexpr std::uint8_t kReceiveRts = 0x02;
inline constexpr std::uint8_t kTransmitCts = 0x10;
inline constexpr std::uint8_t kTransmitDsr = 0x20;
inline constexpr std::uint8_t kTransmitDcd = 0x80;
inline constexpr std::uint8_t kAll =
    kReceiveDtr | kReceiveRts | kTransmitCts | kTransmitDsr | kTransmitDcd;
}  // namespace hardware_flow

// Events: the mask of 0x1F (AL in the low byte, BL in the high byte) and the
// event word that latches them.
namespace event {
inline constexpr std::uint16_t kBreak = 0x0001;          // a break received
inline constexpr std::uint16_t kTransmitLow = 0x0002;    // transmit buffer fell below TX low water
inline constexpr std::uint16_t kTransmitEmpty = 0x0004;  // transmit buffer ran empty
inline constexpr std::uint16_t kDataReceived = 0x0008;   // a character was stored
inline constexpr std::uint16_t kCtsChange = 0x1000;
inline constexpr std::uint16_t kDsrChange = 0x2000;
inline constexpr std::uint16_t kRiChange = 0x4000;  // on RI's trailing edge, as its status bit
inline constexpr std::uint16_t kDcdChange = 0x8000;
}  // namespace event

}  // namespace portbios
