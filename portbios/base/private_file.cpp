/*
 * Opens files for appending and makes folders, refusing what belongs to another user. Both
 * functions act first and then inspect what they got; `why` is written on refusal and left alone
 * on success.
 */
#include "portbios/base/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace portbios {

UniqueFd OpenPrivateFile(const std::string& path, std::string& why) {
    UniqueFd fd(open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                     0600));
    if (!fd.valid()) {
        // ENXIO: a FIFO no one reads; ELOOP: a symbolic link.
        why = errno == ELOOP   ? "it is a symbolic link"
              : errno == ENXIO ? "not a regular file"
                               : std::strerror(errno);
        return UniqueFd();
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the checks describe the very file that will be
    // written even if the path is renamed meanwhile.
    if (fstat(fd.get(), &status) != 0) {
        why = std::strerror(errno);
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode)) {
        why = "not a regular file";
        return UniqueFd();
    }
    if (status.st_uid != geteuid()) {
        why = "it belongs to uid " + std::to_string(status.st_uid);
        return UniqueFd();
    }
    return fd;
}

bool MakePrivateFolder(const std::string& path, std::string& why) {
    // Starting at 1 skips a leading slash: "/a/b" makes "/a", then, with `end` at npos, "/a/b".
    // Parts that exist already are passed over.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make " + part + ": " + std::strerror(errno);
            return false;
        }
        if (end == std::string::npos) break;
    }
    struct stat status {};
    // lstat does not follow a link in the last place, so it is refused as no folder.
    if (lstat(path.c_str(), &status) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    if (status.st_uid != geteuid()) {
        why = path + " belongs to uid " + std::to_string(status.st_uid);
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = path + " may be written by others";
        return false;
    }
    return true;
}

}  // namespace portbios
