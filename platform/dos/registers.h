// Register sets passed to and returned from the port BIOS.
//
// REGS is the set of the int86 form: a word view and a byte view over the
// same storage, so that `h.al` is the low byte of `x.ax` and `h.ah` its high
// byte (the machine is little-endian, as the original one was). REGPACK is the
// set of the intr form: every register of the call as a plain word.
#pragma once

#include <cstdint>

struct WORDREGS {
    std::uint16_t ax;
    std::uint16_t bx;
    std::uint16_t cx;
    std::uint16_t dx;
    std::uint16_t si;
    std::uint16_t di;
    std::uint16_t cflag;
    std::uint16_t flags;
};

struct BYTEREGS {
    std::uint8_t al, ah;
    std::uint8_t bl, bh;
    std::uint8_t cl, ch;
    std::uint8_t dl, dh;
};

// Reading `h` after writing `x` (or the reverse) is the whole point of this
// union; g++ defines that reading an inactive member of a union of trivial
// types gives the bytes of the storage, which is what the programs rely on.
union REGS {
    WORDREGS x;
    BYTEREGS h;
};

struct REGPACK {
    std::uint16_t r_ax;
    std::uint16_t r_bx;
    std::uint16_t r_cx;
    std::uint16_t r_dx;
    std::uint16_t r_bp;
    std::uint16_t r_si;
    std::uint16_t r_di;
    std::uint16_t r_ds;
    std::uint16_t r_es;
    std::uint16_t r_flags;
};

static_assert(sizeof(WORDREGS) == 16);
static_assert(sizeof(BYTEREGS) == 8);
static_assert(sizeof(REGS) == 16);
static_assert(sizeof(REGPACK) == 20);
