// How a test runs one of the suite's programs: where it is, which port BIOS
// it reaches, and the environment it gets (nothing else of the test's own).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rig {

// A daemon path that cannot be run, so that a program that finds no port BIOS
// fails at once instead of starting a real daemon.
inline constexpr const char* kNoDaemon = "/nonexistent/portbiosd";

struct RunOptions {
    // Arguments after argv[0]; the suite's programs take none, the tools a
    // test of the rig runs may.
    std::vector<std::string> args;
    // PORTBIOS_SOCKET; left unset when empty. A socket's folder also holds
    // the daemon's state and the user's configuration (XDG_STATE_HOME is
    // FOLDER/state, XDG_CONFIG_HOME FOLDER/config).
    std::string socket_path;
    // PORTBIOS_DAEMON; left unset when nullopt (the program then starts the
    // portbiosd beside it).
    std::optional<std::string> daemon_path = kNoDaemon;
    // Further variables, or replacements of those above.
    std::vector<std::pair<std::string, std::string>> env;
    // Dialogue only: the program's standard error goes to a pipe of its own
    // instead of the terminal.
    bool separate_stderr = false;
    // Dialogue only: the terminal's height in rows (it is 80 columns wide).
    int screen_rows = 25;
};

// A program of the suite by name (in the build's bin/), or a path as given.
std::string ProgramPath(const std::string& program);

// The real daemon of this build.
std::string DaemonPath();

// Points this process's HOME, XDG_CONFIG_HOME, XDG_STATE_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR into `folder` (which
// must be private to this user, as a TempDir is), and makes the programs
// started from now on get the same: a test run then touches none of the
// user's own files and reaches none of the user's own daemons.
void SealUserFolders(const std::string& folder);

// The program's whole environment: PATH, HOME, LANG and LC_ALL C.UTF-8,
// TERM xterm, the port BIOS variables, the sanitizers' options when the test
// has them, and the extras of `options`.
std::vector<std::string> ProgramEnvironment(const RunOptions& options);

}  // namespace rig
