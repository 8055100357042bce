// Real-mode addresses as both ends of the socket compute them: the linear
// address a far pointer names, and where a stretch of memory lies inside a
// window (a program buffer handed over with a call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace portbios::wire {

inline constexpr std::uint32_t kParagraphBytes = 16;

// segment * 16 + offset.
constexpr std::uint32_t LinearAddress(std::uint16_t segment, std::uint16_t offset) {
    return static_cast<std::uint32_t>(segment) * kParagraphBytes + offset;
}

// Where the `length` bytes from `linear` begin inside the window of
// `window_bytes` bytes at `window_linear`, when every one of them lies inside
// it; none when any lies outside. No bytes just past the window's end count
// as inside.
constexpr std::optional<std::size_t> OffsetInWindow(std::uint32_t window_linear,
                                                    std::size_t window_bytes, std::uint32_t linear,
                                                    std::size_t length) {
    if (linear < window_linear) return std::nullopt;
    const std::size_t start = linear - window_linear;
    if (start > window_bytes || length > window_bytes - start) return std::nullopt;
    return start;
}

}  // namespace portbios::wire
