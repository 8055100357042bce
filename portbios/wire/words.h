// The words in which ports and numbers are written, the same in the
// configuration, on a command line and in the words of a request to the
// daemon (`portbiosd status 0-3`, a monitor's subscription): numbers in
// decimal or with 0x in hex, and lists of port numbers and ranges. Each
// parser takes the whole value (surrounding blanks allowed) and gives
// nullopt for anything else, so that "9600 baud" is no number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace portbios {

// `text` without the blanks (spaces, tabs, carriage returns) around it.
std::string_view Trim(std::string_view text);

// The non-empty items of a list separated by commas or blanks.
std::vector<std::string_view> ListItems(std::string_view value);

// A whole number from `min` to `max`: decimal, or hex after 0x.
std::optional<std::uint32_t> ParseNumber(std::string_view value, std::uint32_t min,
                                         std::uint32_t max);

// A port number, 0 to 65535.
std::optional<std::uint16_t> ParsePort(std::string_view value);

// Port numbers and ranges ("8-15"), separated by commas or blanks.
std::optional<std::vector<std::uint16_t>> ParsePortList(std::string_view value);

}  // namespace portbios
