#include "portbios/memory/program_memory.h"

#include <algorithm>

namespace portbios {
namespace {

constexpr std::size_t kSegmentBytes = 0x10000;

}  // namespace

ProgramMemory::ProgramMemory(const std::vector<wire::MemoryWindow>& windows) {
    windows_.reserve(windows.size());
    for (const wire::MemoryWindow& window : windows) {
        windows_.push_back({.linear = window.linear, .bytes = window.bytes});
    }
}

const ProgramMemory::Window* ProgramMemory::Find(FarPointer at, std::size_t length) const {
    // Real-mode offsets wrap within the segment; a program buffer never does.
    if (length > kSegmentBytes - at.offset) return nullptr;
    const std::uint32_t linear = at.linear();
    for (const Window& window : windows_) {
        if (wire::OffsetInWindow(window.linear, window.bytes.size(), linear, length))
            return &window;
    }
    return nullptr;
}

bool ProgramMemory::Contains(FarPointer at, std::size_t length) const {
    return length == 0 || Find(at, length) != nullptr;
}

std::optional<std::span<const std::uint8_t>> ProgramMemory::Read(FarPointer at,
                                                                 std::size_t length) const {
    if (length == 0) return std::span<const std::uint8_t>();
    const Window* window = Find(at, length);
    if (window == nullptr) return std::nullopt;
    return std::span<const std::uint8_t>(window->bytes)
        .subspan(at.linear() - window->linear, length);
}

bool ProgramMemory::Write(FarPointer at, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    const Window* found = Find(at, bytes.size());
    if (found == nullptr) return false;
    Window& window = windows_[static_cast<std::size_t>(found - windows_.data())];
    const std::size_t start = at.linear() - window.linear;
    std::copy(bytes.begin(), bytes.end(),
              window.bytes.begin() + static_cast<std::ptrdiff_t>(start));
    const std::size_t end = start + bytes.size();
    if (window.dirty_begin == window.dirty_end) {
        window.dirty_begin = start;
        window.dirty_end = end;
    } else {
        window.dirty_begin = std::min(window.dirty_begin, start);
        window.dirty_end = std::max(window.dirty_end, end);
    }
    return true;
}

std::vector<wire::MemoryWindow> ProgramMemory::Writes() const {
    std::vector<wire::MemoryWindow> writes;
    for (const Window& window : windows_) {
        if (window.dirty_begin == window.dirty_end) continue;
        const auto begin = window.bytes.begin() + static_cast<std::ptrdiff_t>(window.dirty_begin);
        const auto end = window.bytes.begin() + static_cast<std::ptrdiff_t>(window.dirty_end);
        writes.push_back({.linear = window.linear + static_cast<std::uint32_t>(window.dirty_begin),
                          .bytes = std::vector<std::uint8_t>(begin, end)});
    }
    return writes;
}

}  // namespace portbios
