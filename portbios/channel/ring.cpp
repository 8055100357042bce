/*
 * Keeps bytes in arrival order in fixed storage, reusing the space in a circle. The oldest byte
 * sits at head_ and the next free place is head_ + size_, wrapped, so pushing moves only size_
 * while popping moves both. Bytes that do not fit are refused, never written over older ones.
 */
#include "portbios/channel/ring.h"

#include <algorithm>

namespace portbios {

bool ByteRing::Push(std::uint8_t byte) {
    if (full()) return false;
    bytes_[Wrap(head_ + size_)] = byte;
    ++size_;
    return true;
}

std::size_t ByteRing::Push(std::span<const std::uint8_t> bytes) {
    const std::size_t count = std::min(bytes.size(), room());
    for (std::size_t done = 0; done < count;) {
        // Up to the end of the storage, then again from its start.
        const std::size_t tail = Wrap(head_ + size_);
        // Where the free space ends at head_ instead, count, already cut to room(), keeps the copy
        // off unread bytes.
        const std::size_t stretch = std::min(count - done, bytes_.size() - tail);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), stretch,
                    bytes_.begin() + static_cast<std::ptrdiff_t>(tail));
        // The next pass finds its tail from size_, so this must grow inside the loop.
        size_ += stretch;
        done += stretch;
    }
    return count;
}

std::optional<std::uint8_t> ByteRing::Front() const {
    if (empty()) return std::nullopt;
    return bytes_[head_];
}

std::size_t ByteRing::CopyNewest(std::span<std::uint8_t> into) const {
    const std::size_t count = std::min(into.size(), size_);
    const std::size_t first = head_ + size_ - count;
    for (std::size_t i = 0; i < count; ++i) into[i] = bytes_[Wrap(first + i)];
    return count;
}

std::size_t ByteRing::CopyOldest(std::span<std::uint8_t> into) const {
    const std::size_t count = std::min(into.size(), size_);
    // With 8 places, head_ 6 and 5 bytes held, a full copy takes 2 from the end, then 3 from the
    // start.
    const std::size_t first = std::min(count, bytes_.size() - head_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(head_), first, into.begin());
    std::copy_n(bytes_.begin(), count - first, into.begin() + static_cast<std::ptrdiff_t>(first));
    return count;
}

std::optional<std::uint8_t> ByteRing::Pop() {
    if (empty()) return std::nullopt;
    const std::uint8_t byte = bytes_[head_];
    head_ = Wrap(head_ + 1);
    --size_;
    return byte;
}

std::size_t ByteRing::Pop(std::span<std::uint8_t> into) {
    const std::size_t count = std::min(into.size(), size_);
    for (std::size_t done = 0; done < count;) {
        const std::size_t stretch = std::min(count - done, bytes_.size() - head_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(head_), stretch,
                    into.begin() + static_cast<std::ptrdiff_t>(done));
        // A stretch that reaches the storage's end brings head_ back to 0 for the second pass.
        head_ = Wrap(head_ + stretch);
        size_ -= stretch;
        done += stretch;
    }
    return count;
}

}  // namespace portbios
