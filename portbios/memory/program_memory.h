// The program memory a call may reach: the buffers the program handed over
// with it (the windows of the request), by real-mode address.
//
// A function reads or writes only inside one window; an access that leaves
// it, runs into another window or wraps around the end of its segment is
// refused whole, and nothing is read or written. Writes land in the call's
// copy of the windows and go back to the program with the answer, so a call
// that fails returns none of them.
//
// Reads see the request's own bytes: a window is copied only when the call
// first writes into it, so that a call that only reads (or touches no
// memory) allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "portbios/wire/far_address.h"
#include "portbios/wire/protocol.h"

namespace portbios {

struct FarPointer {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;

    constexpr std::uint32_t linear() const { return wire::LinearAddress(segment, offset); }
};

class ProgramMemory {
public:
    // Over `windows`, which must outlive it (the request's), or over windows
    // of its own.
    explicit ProgramMemory(const std::vector<wire::MemoryWindow>& windows);
    explicit ProgramMemory(std::vector<wire::MemoryWindow>&& windows);
    ProgramMemory(const ProgramMemory&) = delete;
    ProgramMemory& operator=(const ProgramMemory&) = delete;

    // Whether `length` bytes from `at` lie inside one window. An access of no
    // bytes touches nothing and is always allowed.
    bool Contains(FarPointer at, std::size_t length) const;

    // The bytes, or nullopt when they are not all inside one window.
    std::optional<std::span<const std::uint8_t>> Read(FarPointer at, std::size_t length) const;

    // False, and nothing written, when the bytes would not all land inside
    // one window.
    bool Write(FarPointer at, std::span<const std::uint8_t> bytes);

    // What the call wrote: for each window written, the stretch from the
    // first to the last byte written.
    std::vector<wire::MemoryWindow> Writes() const;

private:
    struct Window {
        std::uint32_t linear = 0;
        std::span<const std::uint8_t> bytes;  // the request's, or `copy` once written
        std::vector<std::uint8_t> copy;
        std::size_t dirty_begin = 0;
        std::size_t dirty_end = 0;  // dirty_begin == dirty_end: untouched
    };

    void Over(const std::vector<wire::MemoryWindow>& windows);
    // The window holding all of [at, at + length), if any (length > 0).
    std::optional<std::size_t> Find(FarPointer at, std::size_t length) const;

    std::vector<wire::MemoryWindow> owned_;  // the windows it was given to keep
    // A request has at most this many windows (the codec refuses more).
    std::array<Window, wire::kMaxWindows> windows_{};
    std::size_t count_ = 0;
};

}  // namespace portbios
