// The monitor's command line:
//   portbios-monitor [--socket PATH] [--ascii] [--color=WHEN] [--plain [PORT...]]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace portbios::monitor {

// When the full screen is in colour: never, always, or (auto) unless
// NO_COLOR is set to something.
enum class ColourChoice : std::uint8_t { Auto, Never, Always };

struct Options {
    bool plain = false;
    ColourChoice colour = ColourChoice::Auto;
    bool ascii = false;  // glyphs as '?' even where the terminal could show them
    bool help = false;
    std::string socket_path;         // empty: the one every program uses
    std::vector<std::string> ports;  // --plain's; empty: all
};

// nullopt with the problem in `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

// Whether the full screen is drawn in colour, for `choice` and the value of
// NO_COLOR (null when unset); the terminal must have colours as well.
bool WantsColour(ColourChoice choice, const char* no_colour);

inline constexpr const char* kUsage =
    "usage: portbios-monitor [--socket PATH] [--ascii] [--color=WHEN] [--plain [PORT...]]\n"
    "A live view of the adapter served by the running portbiosd: every port's\n"
    "lines, settings, buffers, flow and errors, and a port's traffic.\n"
    "  --plain [PORT...]  one line per event and block of traffic on standard\n"
    "                     output, until interrupted (all ports, or those named);\n"
    "                     the view when standard output is no terminal\n"
    "  --color=WHEN       the full screen in colour: auto (unless NO_COLOR is\n"
    "                     set), always or never\n"
    "  --socket PATH      the daemon's socket (default: as the programs find it)\n"
    "  --ascii            show bytes beyond ASCII as '?'\n"
    "  -h, --help         show this text\n";

}  // namespace portbios::monitor
