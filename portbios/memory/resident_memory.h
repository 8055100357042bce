// The port BIOS's own memory: one segment in the option ROM area, below the
// boards' windows, that the far pointers it returns point into.
//
//   C800:0000  the driver's name, 8 bytes, "PORTBIOS" (no terminator)
//   C800:0010  one 16-byte status block per channel, in channel order
//
// A status block is filled from its channel at the moment it is read:
//   0     line status            6-7   event word
//   1     modem status           8     lines (DTR bit 0, RTS bit 1)
//   2-3   receive count          9     software flow
//   4-5   transmit count         10    hardware flow
//   11-15 zero
// Words are little-endian. Every other address reads 0xFF, as an empty bus
// did.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "portbios/channel/channel.h"
#include "portbios/memory/program_memory.h"

namespace portbios {

inline constexpr std::uint16_t kResidentSegment = 0xC800;
inline constexpr std::uint16_t kDriverNameOffset = 0x0000;
inline constexpr std::array<std::uint8_t, 8> kDriverName = {'P', 'O', 'R', 'T', 'B', 'I', 'O', 'S'};
inline constexpr std::uint16_t kStatusBlocksOffset = 0x0010;
inline constexpr std::size_t kStatusBlockBytes = 16;
using StatusBlock = std::array<std::uint8_t, kStatusBlockBytes>;
// As many channels as have a block inside the segment.
inline constexpr std::size_t kMaxResidentChannels =
    (0x10000 - kStatusBlocksOffset) / kStatusBlockBytes;

inline constexpr FarPointer kDriverNamePointer{kResidentSegment, kDriverNameOffset};
FarPointer StatusBlockPointer(std::size_t channel_index);

// The status block of `channel` as it stands.
StatusBlock StatusBlockOf(const Channel& channel);

// `length` bytes from `linear`, with the status block of channel i taken
// from `channel_of(i)` for each block the range touches.
std::vector<std::uint8_t> ReadResident(
    std::uint32_t linear, std::size_t length, std::size_t channel_count,
    const std::function<const Channel&(std::size_t)>& channel_of);

}  // namespace portbios
