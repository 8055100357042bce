#include "portbios/memory/resident_memory.h"

#include <optional>

namespace portbios {
namespace {

constexpr std::uint8_t kUnmapped = 0xFF;

}  // namespace

FarPointer StatusBlockPointer(std::size_t channel_index) {
    return {kResidentSegment,
            static_cast<std::uint16_t>(kStatusBlocksOffset + channel_index * kStatusBlockBytes)};
}

std::vector<std::uint8_t> ReadResident(std::uint32_t linear, std::size_t length,
                                       std::size_t channel_count,
                                       const std::function<StatusBlock(std::size_t)>& block_of) {
    const std::uint64_t base = kDriverNamePointer.linear();
    const std::uint64_t name_end = base + kDriverName.size();
    const std::uint64_t blocks_begin = base + kStatusBlocksOffset;
    const std::uint64_t blocks_end = blocks_begin + channel_count * kStatusBlockBytes;

    std::vector<std::uint8_t> bytes(length, kUnmapped);
    std::optional<std::size_t> cached_channel;
    StatusBlock cached{};
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t address = std::uint64_t{linear} + i;
        if (address >= base && address < name_end) {
            bytes[i] = kDriverName[address - base];
        } else if (address >= blocks_begin && address < blocks_end) {
            const std::size_t channel = (address - blocks_begin) / kStatusBlockBytes;
            // One snapshot per block, so that a block read whole is consistent.
            if (cached_channel != channel) {
                cached = block_of(channel);
                cached_channel = channel;
            }
            bytes[i] = cached[(address - blocks_begin) % kStatusBlockBytes];
        }
    }
    return bytes;
}

}  // namespace portbios
