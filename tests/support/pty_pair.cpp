/*
 * Opens a pseudo-terminal and shapes it in the constructor, in order: window size, close-on-exec,
 * blocking mode, raw line. If opening fails, both descriptors are -1, the reason is kept and
 * nothing else is set up. The destructor closes whichever ends are still open.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rig {

PtyOptions TerminalPty(int rows, int columns) {
    return {.raw = false,
            .master_blocks = true,
            .close_on_exec = true,
            .rows = rows,
            .columns = columns};
}

PtyPair::PtyPair(const PtyOptions& options) {
    char name[128] = {};
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    const bool sized = options.rows > 0 && options.columns > 0;
    if (openpty(&master_, &slave_, name, nullptr, sized ? &size : nullptr) != 0) {
        error_ = std::string("cannot open a pty: ") + std::strerror(errno);
        master_ = slave_ = -1;
        return;
    }
    path_ = name;
    if (options.close_on_exec) {
        for (int fd : {master_, slave_}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (!options.master_blocks) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (options.raw) {
        termios raw{};
        // Read first, so that cfmakeraw changes only its own flags and the other line settings
        // stay.
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
    }
}

PtyPair::~PtyPair() {
    CloseMaster();
    CloseSlave();
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) close(master_);
    // Cleared so that a second close cannot hit a number since given to another file.
    master_ = -1;
}

void PtyPair::CloseSlave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
}

}  // namespace rig
