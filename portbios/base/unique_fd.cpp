/*
 * Closes the descriptor held, if any, before taking over `fd`.
 */
#include "portbios/base/unique_fd.h"

#include <unistd.h>

namespace portbios {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

}  // namespace portbios
