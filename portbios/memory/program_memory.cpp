/*
 * Gives a call bounds-checked access to the program's buffers by segment and offset. Reads return
 * views into a window; the first write to a window switches it to a private copy, and Writes
 * collects the changed stretches from those copies. Find does the bounds check for reads and
 * writes alike.
 */
#include "portbios/memory/program_memory.h"

#include <algorithm>

namespace portbios {
namespace {

constexpr std::size_t kSegmentBytes = 0x10000;

}  // namespace

ProgramMemory::ProgramMemory(const std::vector<wire::MemoryWindow>& windows) {
    Over(windows);
}

ProgramMemory::ProgramMemory(std::vector<wire::MemoryWindow>&& windows)
    : owned_(std::move(windows)) {
    // The spans must point into owned_, which lives as long as this object, not into the argument
    // it was moved from.
    Over(owned_);
}

void ProgramMemory::Over(const std::vector<wire::MemoryWindow>& windows) {
    for (const wire::MemoryWindow& window : windows) {
        if (count_ == windows_.size()) break;
        Window& own = windows_[count_++];
        own.linear = window.linear;
        own.bytes = window.bytes;
    }
}

std::optional<std::size_t> ProgramMemory::Find(FarPointer at, std::size_t length) const {
    // Real-mode offsets wrap within the segment; a program buffer never does.
    if (length > kSegmentBytes - at.offset) return std::nullopt;
    const std::uint32_t linear = at.linear();
    for (std::size_t i = 0; i < count_; ++i) {
        const Window& window = windows_[i];
        // Windows are tried one at a time, so an access across two adjoining ones fails; where
        // windows overlap, the first that holds it all is used.
        if (wire::OffsetInWindow(window.linear, window.bytes.size(), linear, length)) return i;
    }
    return std::nullopt;
}

bool ProgramMemory::Contains(FarPointer at, std::size_t length) const {
    return length == 0 || Find(at, length).has_value();
}

std::optional<std::span<const std::uint8_t>> ProgramMemory::Read(FarPointer at,
                                                                 std::size_t length) const {
    if (length == 0) return std::span<const std::uint8_t>();
    const std::optional<std::size_t> found = Find(at, length);
    if (!found) return std::nullopt;
    const Window& window = windows_[*found];
    return window.bytes.subspan(at.linear() - window.linear, length);
}

bool ProgramMemory::Write(FarPointer at, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    const std::optional<std::size_t> found = Find(at, bytes.size());
    if (!found) return false;
    Window& window = windows_[*found];
    if (window.copy.empty()) {  // its first write: the call's own copy from now on
        window.copy.assign(window.bytes.begin(), window.bytes.end());
        // Later reads now see what was written. The copy must not be resized after this, or the
        // span would dangle.
        window.bytes = window.copy;
    }
    const std::size_t start = at.linear() - window.linear;
    std::copy(bytes.begin(), bytes.end(), window.copy.begin() + static_cast<std::ptrdiff_t>(start));
    const std::size_t end = start + bytes.size();
    if (window.dirty_begin == window.dirty_end) {
        window.dirty_begin = start;
        window.dirty_end = end;
    } else {
        // One stretch covers all writes: bytes 2 to 4 and then 10 to 12 give 2 to 12, and those
        // between go back with the values the copy holds.
        window.dirty_begin = std::min(window.dirty_begin, start);
        window.dirty_end = std::max(window.dirty_end, end);
    }
    return true;
}

std::vector<wire::MemoryWindow> ProgramMemory::Writes() const {
    std::vector<wire::MemoryWindow> writes;
    for (std::size_t i = 0; i < count_; ++i) {
        const Window& window = windows_[i];
        if (window.dirty_begin == window.dirty_end) continue;
        const auto begin = window.copy.begin() + static_cast<std::ptrdiff_t>(window.dirty_begin);
        const auto end = window.copy.begin() + static_cast<std::ptrdiff_t>(window.dirty_end);
        writes.push_back({.linear = window.linear + static_cast<std::uint32_t>(window.dirty_begin),
                          .bytes = std::vector<std::uint8_t>(begin, end)});
    }
    return writes;
}

}  // namespace portbios
