/*
 * Remembers a file by path, device and inode, and unlinks the path only while all three still
 * agree.
 */
#include "portbios/daemon/made_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace portbios::daemon {

void MadeFile::Record(const std::string& path, int fd) {
    struct stat file {};
    fstat(fd, &file);
    path_ = path;
    device_ = file.st_dev;
    inode_ = file.st_ino;
}

bool MadeFile::Record(const std::string& path) {
    struct stat file {};
    if (lstat(path.c_str(), &file) != 0) return false;
    path_ = path;
    device_ = file.st_dev;
    inode_ = file.st_ino;
    return true;
}

void MadeFile::Remove() {
    if (path_.empty()) return;
    struct stat now {};
    if (lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
        unlink(path_.c_str());
    }
    // An empty path marks nothing recorded, so the destructor's call after an explicit Remove does
    // nothing.
    path_.clear();
}

}  // namespace portbios::daemon
