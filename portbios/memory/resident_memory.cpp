/*
 * Answers reads of the resident segment without storing it: each byte is computed from its address
 * when asked for. ReadResident sorts addresses into name, status blocks and the rest, and has
 * StatusBlockOf build a block from the live channel. StatusBlockPointer gives the far address of
 * the same block.
 */
#include "portbios/memory/resident_memory.h"

#include <algorithm>
#include <optional>

namespace portbios {
namespace {

constexpr std::uint8_t kUnmapped = 0xFF;

// A count as a little-endian word, at most 0xFFFF.
void PutWord(StatusBlock& block, std::size_t at, std::size_t value) {
    // Clamped before narrowing: a count of 0x10000 reads as 0xFFFF, where a bare cast would give
    // 0.
    const auto word = static_cast<std::uint16_t>(std::min<std::size_t>(value, 0xFFFF));
    block[at] = static_cast<std::uint8_t>(word & 0xFF);
    block[at + 1] = static_cast<std::uint8_t>(word >> 8);
}

}  // namespace

// Channel 3 is at offset 0x0010 + 3 * 16 = 0x0040. The index must be below kMaxResidentChannels,
// or the cast wraps the offset.
FarPointer StatusBlockPointer(std::size_t channel_index) {
    return {kResidentSegment,
            static_cast<std::uint16_t>(kStatusBlocksOffset + channel_index * kStatusBlockBytes)};
}

StatusBlock StatusBlockOf(const Channel& channel) {
    StatusBlock block{};
    block[0] = channel.LineStatus();
    block[1] = channel.ModemStatus();
    PutWord(block, 2, channel.ReceiveCount());
    PutWord(block, 4, channel.TransmitCount());
    PutWord(block, 6, channel.event_word());
    block[8] = channel.modem_outputs().Bits();
    block[9] = channel.flow().software;
    block[10] = channel.flow().hardware;
    return block;
}

std::vector<std::uint8_t> ReadResident(
    std::uint32_t linear, std::size_t length, std::size_t channel_count,
    const std::function<const Channel&(std::size_t)>& channel_of) {
    const std::uint64_t base = kDriverNamePointer.linear();
    const std::uint64_t name_end = base + kDriverName.size();
    const std::uint64_t blocks_begin = base + kStatusBlocksOffset;
    const std::uint64_t blocks_end = blocks_begin + channel_count * kStatusBlockBytes;

    std::vector<std::uint8_t> bytes(length, kUnmapped);
    std::optional<std::size_t> cached_channel;
    StatusBlock cached{};
    for (std::size_t i = 0; i < length; ++i) {
        // Widened to 64 bits so that a range near the top of the 32-bit addresses does not wrap.
        const std::uint64_t address = std::uint64_t{linear} + i;
        if (address >= base && address < name_end) {
            bytes[i] = kDriverName[address - base];
        } else if (address >= blocks_begin && address < blocks_end) {
            // With blocks from 0xC8010, address 0xC8034 is 36 bytes in: channel 2, byte 4, the low
            // half of its transmit count.
            const std::size_t channel = (address - blocks_begin) / kStatusBlockBytes;
            // One snapshot per block, so that a block read whole is consistent.
            if (cached_channel != channel) {
                // Addresses only rise, so remembering the last block is enough to ask for each
                // channel once.
                cached = StatusBlockOf(channel_of(channel));
                cached_channel = channel;
            }
            bytes[i] = cached[(address - blocks_begin) % kStatusBlockBytes];
        }
    }
    return bytes;
}

}  // namespace portbios
