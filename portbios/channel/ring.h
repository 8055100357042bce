// A fixed-size ring of bytes: a channel's receive or transmit buffer. Its
// storage is taken once, when the channel is built; it never grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace portbios {

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : bytes_(capacity) {}

    std::size_t capacity() const { return bytes_.size(); }
    std::size_t size() const { return size_; }
    std::size_t room() const { return bytes_.size() - size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == bytes_.size(); }

    // False, and nothing stored, when the ring is full.
    bool Push(std::uint8_t byte);
    // As many of `bytes` as fit, in order; returns how many.
    std::size_t Push(std::span<const std::uint8_t> bytes);

    std::optional<std::uint8_t> Front() const;
    // Copies the newest bytes, as many as `into` holds and the ring has, in
    // order, leaving them where they are; returns how many.
    std::size_t CopyNewest(std::span<std::uint8_t> into) const;
    // Copies the oldest bytes likewise, leaving them where they are.
    std::size_t CopyOldest(std::span<std::uint8_t> into) const;
    std::optional<std::uint8_t> Pop();
    // Fills `into` from the front, as far as there are bytes; returns how many.
    std::size_t Pop(std::span<std::uint8_t> into);

    void Clear() {
        head_ = 0;
        size_ = 0;
    }

private:
    std::size_t Wrap(std::size_t index) const { return index % bytes_.size(); }

    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;  // index of the oldest byte
    std::size_t size_ = 0;
};

}  // namespace portbios
