#include "platform/console/console_screen.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "platform/console/terminal.h"

namespace dos::console {

ConsoleScreen::ConsoleScreen(int fd, Charset charset)
    : fd_(fd), terminal_(isatty(fd) != 0), charset_(charset) {
    if (terminal_) terminal::EndLineOnExit(fd);
    RefreshSize();
}

void ConsoleScreen::CursorPlaced() {
    terminal::OutputMidLine(cursor_.Column() > 1);
}

void ConsoleScreen::RefreshSize() {
    if (!terminal_) return;
    if (const std::optional<terminal::ScreenSize> size = terminal::QueryScreenSize(fd_)) {
        cursor_.SetScreenSize(size->columns, size->rows);
    }
}

// A write may take only part: if 4 of 6 bytes go out, the loop sends the other 2. A full
// non-blocking descriptor is waited for, not given up.
void ConsoleScreen::WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            pollfd ready{.fd = fd_, .events = POLLOUT, .revents = 0};
            poll(&ready, 1, -1);
            continue;
        }
        return;  // the reader went away or the terminal hung up: nobody to show it to
    }
}

void ConsoleScreen::WriteText(std::string_view text) {
    RefreshSize();
    // A signal may end the program while the text goes out: the line is
    // taken as unended from before the write whenever it is so before or
    // after it, so that the way out never leaves the shell's prompt on it.
    const bool was_mid_line = cursor_.Column() > 1;
    cursor_.Advance(text);
    terminal::OutputMidLine(was_mid_line || cursor_.Column() > 1);
    WriteAll(text);
    CursorPlaced();
}

void ConsoleScreen::WriteData(unsigned char code) {
    WriteText(RenderDataByte(code, charset_));
}

void ConsoleScreen::WriteControl(std::string_view sequence) {
    WriteAll(sequence);
}

}  // namespace dos::console
