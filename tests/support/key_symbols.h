// Keys written as symbols, turned into the bytes a terminal (xterm) sends.
//
// Text stands for itself; a symbol in angle brackets stands for a key:
//   <enter> CR          <esc> ESC          <bs> DEL (0x7F)    <tab> TAB
//   <up> <down> <right> <left>             CSI A, B, C, D
//   <home> <end>                           CSI H, CSI F
//   <pgup> <pgdn> <ins> <del>              CSI 5~, 6~, 2~, 3~
//   <f1> .. <f4>                           SS3 P .. S
//   <f5> .. <f12>                          CSI 15~, 17~ .. 21~, 23~, 24~
//   <c-a> .. <c-z>                         the control codes 0x01 .. 0x1A
//   <xNN>                                  the byte NN in hexadecimal
//   <lt>                                   a literal "<"
// so "10<enter>" is the port number typed and Enter, and "<x1b>OA" the
// cursor-up key in its SS3 form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rig {

// The bytes for `symbols`; nullopt when a symbol is unknown or unclosed.
std::optional<std::string> KeyBytes(std::string_view symbols);

}  // namespace rig
