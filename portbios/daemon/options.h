// The daemon's command line: its options and its usage text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "portbios/config/command_line.h"

namespace portbios::daemon {

struct Options {
    bool foreground = false;
    std::string socket_path;
    std::string trace_path;
    std::vector<ConfigStep> config;  // in the order given
    bool help = false;
};

// Takes "--name value" and "--name=value". Prints the problem and gives
// nullopt on a bad command line.
std::optional<Options> ParseOptions(int argc, char** argv);

// What --help shows.
const char* UsageText();

}  // namespace portbios::daemon
