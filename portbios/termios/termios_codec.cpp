/*
 * Translates between a line's settings and a termios. One table is searched both ways, rate to B
 * constant and back, and a value it lacks gives nullopt. PutSpeed and PutCharacterFormat change
 * separate bits, so either may come first. SettingsOf reads the format back from the termios but
 * takes the rate as a number of its own, since no B constant says 76800.
 */
#include "portbios/termios/termios_codec.h"

namespace portbios {
namespace {

struct SpeedRow {
    std::uint32_t rate_baud = 0;
    speed_t speed = B0;
};

constexpr SpeedRow kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

}  // namespace

std::optional<speed_t> SpeedOf(std::uint32_t rate_baud) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.rate_baud == rate_baud) return row.speed;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> RateOf(speed_t speed) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.speed == speed) return row.rate_baud;
    }
    return std::nullopt;
}

bool PutSpeed(termios& settings, std::uint32_t rate_baud) {
    const std::optional<speed_t> speed = SpeedOf(rate_baud);
    if (!speed) return false;
    cfsetispeed(&settings, *speed);
    cfsetospeed(&settings, *speed);
    return true;
}

void PutCharacterFormat(termios& settings, const LineSettings& line) {
    // The word length is a field, not a set of flags: CS5 is zero on Linux, so without this
    // clearing a line at CS8 would stay at eight bits.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // `data_bits` must be 5 to 8: 5 picks CS5 at index 0, 8 picks CS8 at index 3.
    settings.c_cflag |= kSizes[line.data_bits - 5];
    if (line.parity != Parity::None) settings.c_cflag |= PARENB;
    if (line.parity == Parity::Odd) settings.c_cflag |= PARODD;
    if (line.stop_bits == StopBits::Two) settings.c_cflag |= CSTOPB;
    // ISTRIP stays as it is (off in raw mode), so that eight bits come
    // through whatever the word length.
    if (line.parity != Parity::None) {
        settings.c_iflag |= INPCK;
    } else {
        settings.c_iflag &= ~static_cast<tcflag_t>(INPCK);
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
    // PARODD means something only while PARENB is set; without PARENB, parity keeps the value
    // LineSettings starts with.
    if ((held.c_cflag & PARENB) != 0) {
        line.parity = (held.c_cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
    }
    line.stop_bits = (held.c_cflag & CSTOPB) != 0 ? StopBits::Two : StopBits::One;
    std::uint8_t nearest = 0;
    for (std::uint8_t i = 0; i < kRatesBaud.size(); ++i) {
        const auto distance = [rate_baud](std::uint32_t rate) {
            // The smaller is taken from the larger, as an unsigned difference below zero would
            // wrap to a huge distance.
            return rate > rate_baud ? rate - rate_baud : rate_baud - rate;
        };
        // For 100000 baud, 115200 is 15200 away and 76800 is 23200 away, so 115200 wins. The
        // comparison is strict, so a tie keeps the lower index.
        if (distance(kRatesBaud[i]) < distance(kRatesBaud[nearest])) nearest = i;
    }
    line.rate_index = nearest;
    return line;
}

}  // namespace portbios
