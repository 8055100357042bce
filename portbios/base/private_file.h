// Files the daemon writes for its user alone (its trace, its log): never
// followed through a symbolic link, a regular file of this user's, made
// with mode 0600 when missing, and opened without waiting (a FIFO there is
// refused, not waited on).
#pragma once

#include <string>

#include "portbios/base/unique_fd.h"

namespace portbios {

// `path` opened for appending by those rules; none, with why not in `why`
// ("it is a symbolic link", "it belongs to uid 0", ...).
UniqueFd OpenPrivateFile(const std::string& path, std::string& why);

// The folder `path` and those above it that are missing, made with mode
// 0700; false, with why not in `why`, when it cannot be had or the last one
// is not a folder of this user's that only this user may write to.
bool MakePrivateFolder(const std::string& path, std::string& why);

}  // namespace portbios
