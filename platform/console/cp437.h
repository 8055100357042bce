// The glyphs of code page 437 (glyphs/cp437.h), as the console names them.
#pragma once

#include "glyphs/cp437.h"

namespace dos::console {

using glyphs::Cp437Glyph;
using glyphs::EncodeUtf8;

}  // namespace dos::console
