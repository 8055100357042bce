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
    // The log: a file, "-" for standard error, empty for the default (a
    // detached daemon's file, standard error in the foreground).
    std::string log_path;
    // Who started the daemon ("svc08 (pid 4711)"), for its log: a program's
    // link says so when it starts one.
    std::string started_by;
    // Set by a program's link, which spawns the daemon in a session of its
    // own: the daemon serves in that process, without detaching, and tells
    // its readiness on this descriptor (as a detached daemon's first process
    // would have been told). -1: none.
    int ready_fd = -1;
    std::vector<ConfigStep> config;  // in the order given
    // Leave out the user's configuration, which a start given no --config
    // takes (UserConfigFile).
    bool no_user_config = false;
    bool help = false;
    bool version = false;
    // Stop the daemon serving the socket, if any, and serve it instead.
    bool replace = false;
    // A command to the running daemon instead of a start: "status", "stop"
    // or "reset", with the ports it names (none: every port).
    std::string command;
    std::vector<std::string> ports;
    bool json = false;    // status as JSON
    bool served = false;  // status: what is served where
    // impair: the words after its port, a plan or "off" (none: show).
    std::vector<std::string> impairment;
};

// What two starts must have alike to be the same daemon: the adapter's
// steps in order (a configuration file by its absolute path, from
// `directory`) and the trace's and the log's absolute paths. Where it runs
// (--foreground) and how and by whom it was started (--replace,
// --started-by, --ready-fd) do not count.
std::string OptionsFingerprint(const Options& options, const std::string& directory);

// Takes "--name value" and "--name=value"; a first word "status", "stop"
// or "reset" makes it a command, which takes --socket, its ports and, for
// status, --json and --served. Prints the problem and gives
// nullopt on a bad command line.
std::optional<Options> ParseOptions(int argc, char** argv);

// What --help shows.
const char* UsageText();

}  // namespace portbios::daemon
