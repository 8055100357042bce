// The program's one data segment, in which its buffers get real-mode
// addresses.
//
// The segment is 0x2000 (linear 0x20000), where a small program's data sat
// above DOS and the program's code. Buffers are placed from the top of the
// segment downwards, each on a 16-byte boundary, so that none overlaps
// another and each lies wholly inside the 64 KiB segment. The table is small
// and fixed: the programs hand the port BIOS one buffer at most.
#include "platform/dos/farmem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/dos/link.h"
#include "portbios/wire/far_address.h"

namespace dos {
namespace {

namespace wire = portbios::wire;

// Where the program's buffers seem to lie in real-mode memory: any segment
// would do, as long as every buffer fits in one; 0x2000 sits above where DOS
// and a small program would load.
constexpr std::uint16_t kProgramSegment = 0x2000;
constexpr std::uint32_t kSegmentBytes = 0x10000;
constexpr std::uint32_t kParagraphBytes = wire::kParagraphBytes;
constexpr std::size_t kMaxBuffers = portbios::wire::kMaxWindows;

struct RecordedBuffer {
    unsigned char* host = nullptr;
    std::size_t size = 0;
    std::uint16_t offset = 0;

    std::uint32_t Linear() const { return wire::LinearAddress(kProgramSegment, offset); }
    // Where [linear, linear + length) begins in this buffer, when it lies
    // wholly inside it.
    std::optional<std::size_t> Find(std::uint32_t linear, std::size_t length) const {
        return wire::OffsetInWindow(Linear(), size, linear, length);
    }
};

struct BufferTable {
    RecordedBuffer buffers[kMaxBuffers];
    std::size_t count = 0;
    std::uint32_t free_top = kSegmentBytes;  // the lowest offset taken so far
};

BufferTable& Table() {
    static BufferTable table;
    return table;
}

[[noreturn]] void BufferDoesNotFit(std::size_t size, const char* why) {
    std::fprintf(stderr, "%s: a program buffer of %zu bytes %s\n", program_invocation_short_name,
                 size, why);
    std::abort();
}

}  // namespace

std::uint16_t ProgramSegment() {
    return kProgramSegment;
}

namespace detail {

std::uint16_t RecordBuffer(unsigned char* buffer, std::size_t size) {
    BufferTable& table = Table();
    for (std::size_t i = 0; i < table.count; ++i) {
        const RecordedBuffer& known = table.buffers[i];
        if (known.host == buffer && known.size == size) return known.offset;
    }
    if (table.count == kMaxBuffers) BufferDoesNotFit(size, "is one too many");
    if (size == 0 || size > table.free_top) {
        BufferDoesNotFit(size, "does not fit in the program segment");
    }
    std::uint32_t offset =
        (table.free_top - static_cast<std::uint32_t>(size)) & ~(kParagraphBytes - 1);
    table.buffers[table.count++] = {buffer, size, static_cast<std::uint16_t>(offset)};
    table.free_top = offset;
    return static_cast<std::uint16_t>(offset);
}

}  // namespace detail

unsigned char peekb(std::uint16_t segment, std::uint16_t offset) {
    const std::uint32_t linear = wire::LinearAddress(segment, offset);
    const BufferTable& table = Table();
    for (std::size_t i = 0; i < table.count; ++i) {
        const RecordedBuffer& known = table.buffers[i];
        if (std::optional<std::size_t> at = known.Find(linear, 1)) return known.host[*at];
    }
    return link::Peek(linear, 1).at(0);
}

namespace link {

std::vector<wire::MemoryWindow> ProgramWindows() {
    std::vector<wire::MemoryWindow> windows;
    ProgramWindowsInto(windows);
    return windows;
}

void ProgramWindowsInto(std::vector<wire::MemoryWindow>& windows) {
    const BufferTable& table = Table();
    windows.resize(table.count);
    for (std::size_t i = 0; i < table.count; ++i) {
        const RecordedBuffer& known = table.buffers[i];
        windows[i].linear = known.Linear();
        windows[i].bytes.assign(known.host, known.host + known.size);
    }
}

void StoreWrites(std::span<const wire::MemoryWindow> writes) {
    const BufferTable& table = Table();
    for (const wire::MemoryWindow& write : writes) {
        if (write.bytes.empty()) continue;
        for (std::size_t i = 0; i < table.count; ++i) {
            const RecordedBuffer& known = table.buffers[i];
            if (std::optional<std::size_t> at = known.Find(write.linear, write.bytes.size())) {
                std::memcpy(known.host + *at, write.bytes.data(), write.bytes.size());
                break;
            }
        }
    }
}

}  // namespace link
}  // namespace dos
