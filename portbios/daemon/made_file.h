// A file the daemon made (its lock file, its socket), known by its device
// and inode, so that it is removed only while its path still names it: a
// daemon started since may have put a file of its own there.
#pragma once

#include <sys/types.h>

#include <string>

namespace portbios::daemon {

class MadeFile {
public:
    MadeFile() = default;
    ~MadeFile() { Remove(); }
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;

    // The file open as `fd`, made at `path`.
    void Record(const std::string& path, int fd);
    // The file now at `path` itself (a socket, a link): false when there is none.
    bool Record(const std::string& path);
    // Unlinks it, if its path still names it; then it is forgotten.
    void Remove();

private:
    std::string path_;  // empty: nothing recorded
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace portbios::daemon
