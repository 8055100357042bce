// The monitor's command line:
//   portbios-monitor [--socket PATH] [--ascii] [--plain [PORT...]]
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace portbios::monitor {

struct Options {
    bool plain = false;
    bool ascii = false;  // glyphs as '?' even where the terminal could show them
    bool help = false;
    std::string socket_path;         // empty: the one every program uses
    std::vector<std::string> ports;  // --plain's; empty: all
};

// nullopt with the problem in `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

inline constexpr const char* kUsage =
    "usage: portbios-monitor [--socket PATH] [--ascii] [--plain [PORT...]]\n"
    "A live view of the adapter served by the running portbiosd: every port's\n"
    "lines, settings, buffers, flow and errors, and a port's traffic.\n"
    "  --plain [PORT...]  one line per event and block of traffic on standard\n"
    "                     output, until interrupted (all ports, or those named)\n"
    "  --socket PATH      the daemon's socket (default: as the programs find it)\n"
    "  --ascii            show bytes beyond ASCII as '?'\n"
    "  -h, --help         show this text\n";

}  // namespace portbios::monitor
