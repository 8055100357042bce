// Real-mode memory as the programs see it.
//
// A program buffer that the port BIOS may read or write is a local array of
// `main`; FP_SEG and FP_OFF give its segment and offset for ES:BX. The first
// use of either records the buffer, whole, as memory that the next interrupt
// calls carry to the port BIOS and back (interrupt.h); nothing else of the
// program is reachable through a far pointer. All program buffers lie in the
// program's one data segment, which is also its stack segment.
//
// `peekb` reads one byte through a far pointer: from a recorded program buffer
// when the address lies inside one, else from the port BIOS's own memory (a
// driver name, a channel's status block), fetched from the port BIOS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// The segment of the program's data and stack, as DS, ES and SS hold it.
std::uint16_t ProgramSegment();

namespace detail {
std::uint16_t RecordBuffer(unsigned char* buffer, std::size_t size);
}  // namespace detail

template <std::size_t N>
std::uint16_t FP_SEG(unsigned char (&buffer)[N]) {
    detail::RecordBuffer(buffer, N);
    return ProgramSegment();
}

template <std::size_t N>
std::uint16_t FP_OFF(unsigned char (&buffer)[N]) {
    return detail::RecordBuffer(buffer, N);
}

unsigned char peekb(std::uint16_t segment, std::uint16_t offset);

}  // namespace dos
