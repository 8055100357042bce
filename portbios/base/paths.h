// Where this process and its user keep things: the user's own folders, by
// the XDG base directory rule, and the executable the process runs from.
#pragma once

#include <optional>
#include <string>

namespace portbios {

// The user's folders that the daemon and the programs read or write.
enum class UserFolder {
    Config,  // $XDG_CONFIG_HOME, else ~/.config
    State,   // $XDG_STATE_HOME, else ~/.local/state
};

// The folder: its variable when that holds an absolute path (a relative one
// is ignored, as the rule says), else its place under $HOME when HOME is
// absolute; empty when neither names one.
std::string UserFolderPath(UserFolder folder);
// The same from the variable's and HOME's values, null for one unset.
std::string UserFolderPath(UserFolder folder, const char* variable, const char* home);

// The absolute path of the executable this process runs; none when the
// system cannot tell it.
std::optional<std::string> OwnExecutable();

}  // namespace portbios
