#include "tests/support/program_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace rig {
namespace {

// The folders the programs get, once SealUserFolders has run: HOME and the
// XDG variables by name. Before it (a benchmark's own run), HOME is /tmp
// and the XDG variables are left out, as the programs then fall back to
// HOME.
std::map<std::string, std::string>& SealedFolders() {
    static std::map<std::string, std::string> folders;
    return folders;
}

}  // namespace

void SealUserFolders(const std::string& folder) {
    std::map<std::string, std::string>& folders = SealedFolders();
    folders = {{"HOME", folder + "/home"},
               {"XDG_CONFIG_HOME", folder + "/config"},
               {"XDG_STATE_HOME", folder + "/state"},
               {"XDG_DATA_HOME", folder + "/data"},
               {"XDG_CACHE_HOME", folder + "/cache"},
               {"XDG_RUNTIME_DIR", folder + "/runtime"}};
    for (const auto& [name, path] : folders) {
        if (mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
        setenv(name.c_str(), path.c_str(), 1);
    }
}

std::string ProgramPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    return std::string(SUITE_BIN_DIR) + "/" + program;
}

std::string DaemonPath() {
    return ProgramPath("portbiosd");
}

std::vector<std::string> ProgramEnvironment(const RunOptions& options) {
    std::map<std::string, std::string> vars{
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", "/tmp"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
        {"TERM", "xterm"},
    };
    for (const auto& [name, path] : SealedFolders()) vars[name] = path;
    // A sanitized build reads its options from these; pass them on so that
    // the programs report as the tests do.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) vars[name] = value;
    }
    if (!options.socket_path.empty()) {
        vars["PORTBIOS_SOCKET"] = options.socket_path;
        // A daemon started for the test keeps its log, and looks for the
        // user's configuration, beside its socket: never in a home shared
        // with other tests.
        const std::string folder =
            options.socket_path.substr(0, options.socket_path.rfind('/') + 1);
        vars["XDG_STATE_HOME"] = folder + "state";
        vars["XDG_CONFIG_HOME"] = folder + "config";
    }
    if (options.daemon_path) vars["PORTBIOS_DAEMON"] = *options.daemon_path;
    for (const auto& [name, value] : options.env) vars[name] = value;

    std::vector<std::string> env;
    for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
    return env;
}

}  // namespace rig
