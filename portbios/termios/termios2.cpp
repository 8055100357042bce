/*
 * Reads a tty's whole termios2 with TCGETS2 and writes it back with TCSETS2, so that a rate
 * travels as a plain number; a failed ioctl comes back as false or nullopt.
 */
#include "portbios/termios/termios2.h"

// <asm/termbits.h> only: see the header.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace portbios {
namespace {

std::optional<termios2> Get(int fd) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return std::nullopt;
    return settings;
}

}  // namespace

bool SetTtyRate(int fd, std::uint32_t rate_baud) {
    std::optional<termios2> settings = Get(fd);
    if (!settings) return false;
    // Output and input rate each have a field in c_cflag. Both are cleared before BOTHER goes in,
    // which makes the kernel take c_ospeed and c_ispeed as numbers; bits of an old B constant left
    // there would mix with it.
    settings->c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings->c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings->c_ispeed = rate_baud;
    settings->c_ospeed = rate_baud;
    return ioctl(fd, TCSETS2, &*settings) == 0;
}

std::optional<std::uint32_t> TtyRate(int fd) {
    const std::optional<termios2> settings = Get(fd);
    if (!settings) return std::nullopt;
    return settings->c_ospeed;
}

std::optional<std::vector<std::uint8_t>> SaveTtySettings(int fd) {
    const std::optional<termios2> settings = Get(fd);
    if (!settings) return std::nullopt;
    std::vector<std::uint8_t> saved(sizeof(termios2));
    std::memcpy(saved.data(), &*settings, sizeof(termios2));
    return saved;
}

bool RestoreTtySettings(int fd, const std::vector<std::uint8_t>& saved) {
    // The copy below reads sizeof(termios2) bytes, so a shorter vector would be read past its end.
    if (saved.size() != sizeof(termios2)) return false;
    termios2 settings{};
    std::memcpy(&settings, saved.data(), sizeof(termios2));
    return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace portbios
