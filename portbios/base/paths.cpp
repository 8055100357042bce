/*
 * Finds the user's folders from environment variables and the running executable from /proc. The
 * one-argument UserFolderPath reads the environment and hands the values to the other, which
 * decides from its arguments alone.
 */
#include "portbios/base/paths.h"

#include <unistd.h>

#include <cstdlib>

namespace portbios {
namespace {

struct UserFolderRule {
    const char* variable;
    const char* under_home;
};

UserFolderRule RuleOf(UserFolder folder) {
    switch (folder) {
        case UserFolder::Config:
            return {"XDG_CONFIG_HOME", "/.config"};
        case UserFolder::State:
            return {"XDG_STATE_HOME", "/.local/state"};
    }
    return {"XDG_CONFIG_HOME", "/.config"};
}

bool Absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

}  // namespace

std::string UserFolderPath(UserFolder folder) {
    return UserFolderPath(folder, std::getenv(RuleOf(folder).variable), std::getenv("HOME"));
}

std::string UserFolderPath(UserFolder folder, const char* variable, const char* home) {
    // An unset, empty or relative variable falls through to HOME.
    if (Absolute(variable)) return variable;
    if (Absolute(home)) return std::string(home) + RuleOf(folder).under_home;
    return {};
}

std::optional<std::string> OwnExecutable() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return std::nullopt;
    // readlink returns a count and writes no terminator, so the buffer's spare zeros are cut off
    // here.
    path.resize(static_cast<std::size_t>(length));
    return path;
}

}  // namespace portbios
