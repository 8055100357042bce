// Text helpers for comparing and reporting what a program wrote.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rig {

// An expected screen written with "\n" as the bytes a pseudo-terminal delivers
// for it: the line discipline turns every "\n" the program writes into "\r\n".
std::string PtyText(std::string_view text);
// What a terminal got from a program that wrote `text` and has ended: the
// same as PtyText, and the line it was left in ended at its exit when the
// program left it unended.
std::string ExitedPtyText(std::string_view text);

// Bytes made readable for a failure message: printable ASCII as it is,
// "\r", "\n", "\t", "\\" and "\e" spelt out, every other byte as \xNN. UTF-8
// is shown byte by byte, so that a wrong glyph is visible.
std::string Printable(std::string_view bytes);

enum class LetterCase { kUpper, kLower };

// `value` in hexadecimal, at least `digits` wide, zero-padded: "%0*X".
std::string Hex(unsigned value, int digits, LetterCase letters = LetterCase::kUpper);

// `text`, `times` over.
std::string Repeat(std::string_view text, std::size_t times);

// The field `field` (e.g. "DH : ") of the last Return line in a program's
// output, as a number: nullopt when there is no such line or field.
std::optional<unsigned> ReturnedField(const std::string& out, const std::string& field);

}  // namespace rig
