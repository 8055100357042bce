// The formatter behind dos::printf.
//
// Conversions: %d %i %u %x %X %o %c %s %%, with the flags '-' (left-align),
// '0' (pad with zeros), ' ' and '+' (sign of a positive number), '#' (0x or
// 0 prefix), a width and a precision (digits or '*'), and the length
// modifiers hh h l ll z j t.
//
// An int argument is taken as the 16-bit value it would have been on the
// original machine, where int had 16 bits: %d and %i show it as signed
// 16-bit, %u %x %X %o as unsigned 16-bit, so "%X" of an int16_t -1 shows FFFF.
// With 'l' the argument is a long, taken as 32 bits (the original long);
// with ll, z, j or t it is shown whole.
//
// The text of the format and %s arguments are written as they stand. A %c
// argument is data: its low byte goes through RenderDataByte. An unknown
// conversion is written as it stands in the format.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/console/render.h"

namespace dos::console {

std::string FormatOutput(const char* format, std::va_list args, Charset charset);

}  // namespace dos::console
