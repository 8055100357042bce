// What a tty's settings need beyond <termios.h>: rates without a B constant
// (76800), and the whole of the settings saved and put back, rate included.
//
// The kernel's termios2 interface lives in <asm/termbits.h>, which cannot
// be included beside <termios.h>; this file alone includes it, and nothing
// of it shows in this header.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace portbios {

// Sets both directions of `fd` to `rate_baud` (any rate the driver takes),
// leaving every other setting as it is.
bool SetTtyRate(int fd, std::uint32_t rate_baud);

// The output rate `fd` holds, in baud, whether or not it has a B constant.
std::optional<std::uint32_t> TtyRate(int fd);

// Every setting of `fd` as the kernel holds it, to be put back later.
std::optional<std::vector<std::uint8_t>> SaveTtySettings(int fd);
bool RestoreTtySettings(int fd, const std::vector<std::uint8_t>& saved);

}  // namespace portbios
