// The one rule for text from outside (a path, an address, a device's or a
// peer's words) on its way to a terminal or a log: it can be shown, never
// obeyed.
#pragma once

#include <string>
#include <string_view>

namespace portbios {

// `text` with every byte that could drive a terminal written as \xNN: the
// C0 and C1 controls, DEL and bytes that are not UTF-8. Printable ASCII and
// whole UTF-8 characters from U+00A0 up stand as they are.
std::string PrintableText(std::string_view text);

}  // namespace portbios
