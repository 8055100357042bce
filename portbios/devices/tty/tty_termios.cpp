/*
 * Translates between a channel's settings and a termios held by the caller; nothing here touches a
 * descriptor, so a change takes effect only when the caller applies the structure. MakeRaw has to
 * run before PutCharacterFormat and PutFlow, since cfmakeraw resets the word size to CS8 and
 * clears PARENB and IXON. SettingsOf goes the other way and takes the rate as an argument.
 */
#include "portbios/devices/tty/tty_termios.h"

#include <cstdlib>

#include "portbios/serial/register_bits.h"

namespace portbios {

void MakeRaw(termios& settings) {
    cfmakeraw(&settings);
    // IGNBRK or BRKINT would take a break before PARMRK could mark it, and IGNPAR would drop
    // characters with errors. PARMRK is set afterwards because cfmakeraw clears it.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | IXANY);
    settings.c_iflag |= PARMRK;
    settings.c_cflag |= CLOCAL | CREAD;
    // With both at zero a read returns at once, giving 0 when no input is waiting.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
}

void PutCharacterFormat(termios& settings, const LineSettings& line) {
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    // The index is not checked, so data_bits must be 5 to 8: 7 picks kSizes[2], CS7.
    settings.c_cflag |= kSizes[line.data_bits - 5];
    if (line.parity != Parity::None) settings.c_cflag |= PARENB;
    if (line.parity == Parity::Odd) settings.c_cflag |= PARODD;
    if (line.stop_bits == StopBits::Two) settings.c_cflag |= CSTOPB;
    // Check parity only where there is one; ISTRIP stays off so that eight
    // bits come through whatever the word length.
    if (line.parity != Parity::None) {
        settings.c_iflag |= INPCK;
    } else {
        settings.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }
}

std::optional<speed_t> SpeedConstant(std::uint32_t rate_baud) {
    struct Row {
        std::uint32_t baud;
        speed_t speed;
    };
    static constexpr Row kRows[] = {
        {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
        {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200},
    };
    // Only exact matches count, and faster rates such as 230400 have no row, so they give nullopt
    // too.
    for (const Row& row : kRows) {
        if (row.baud == rate_baud) return row.speed;
    }
    return std::nullopt;
}

void PutFlow(termios& settings, const FlowControl& flow) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if ((flow.software & software_flow::kTransmit) != 0) settings.c_iflag |= IXON;
    settings.c_cc[VSTART] = flow.xon;
    settings.c_cc[VSTOP] = flow.xoff;
    if ((flow.hardware & hardware_flow::kTransmitCts) != 0) {
        settings.c_cflag |= CRTSCTS;
    } else {
        settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
}

LineSettings SettingsOf(const termios& held, std::uint32_t rate_baud) {
    LineSettings line;
    switch (held.c_cflag & CSIZE) {
        case CS5:
            line.data_bits = 5;
            break;
        case CS6:
            line.data_bits = 6;
            break;
        case CS7:
            line.data_bits = 7;
            break;
        default:
            line.data_bits = 8;
            break;
    }
    if ((held.c_cflag & PARENB) != 0) {
        line.parity = (held.c_cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
    }
    line.stop_bits = (held.c_cflag & CSTOPB) != 0 ? StopBits::Two : StopBits::One;
    std::uint8_t nearest = 0;
    for (std::uint8_t i = 0; i < kRatesBaud.size(); ++i) {
        const auto distance = [rate_baud](std::uint32_t rate) {
            // The smaller is taken from the larger because an unsigned difference would wrap below
            // zero.
            return rate > rate_baud ? rate - rate_baud : rate_baud - rate;
        };
        // Strictly less, so a tie keeps the lower index.
        if (distance(kRatesBaud[i]) < distance(kRatesBaud[nearest])) nearest = i;
    }
    line.rate_index = nearest;
    return line;
}

}  // namespace portbios
