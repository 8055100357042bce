// A private folder under /tmp for one test's sockets and files, removed with
// everything in it when the test is done. /tmp keeps socket paths well under
// the 108 bytes a Unix-domain address holds.
#pragma once

#include <string>

namespace rig {

class TempDir {
public:
    TempDir();  // throws std::runtime_error when no folder can be made
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace rig
