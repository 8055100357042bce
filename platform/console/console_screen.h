// The screen: standard output, written with write(2) at once, no buffer in
// between, with the cursor followed over everything written. On a terminal,
// a line that the program leaves unended is ended when it ends (terminal.h).
#pragma once

#include <string_view>

#include "platform/console/console_cursor.h"
#include "platform/console/line_editor.h"
#include "platform/console/render.h"

namespace dos::console {

class ConsoleScreen : public EchoScreen {
public:
    ConsoleScreen(int fd, Charset charset);

    bool IsTerminal() const { return terminal_; }
    Charset CharsetInUse() const { return charset_; }

    // Text that moves the cursor as the tracker knows (the programs' own
    // text, the console's echo).
    void WriteText(std::string_view text) override;
    // A data byte, rendered so that it cannot drive the terminal.
    void WriteData(unsigned char code) override;
    // An escape sequence of the console's own; the caller tells the tracker
    // where it leaves the cursor.
    void WriteControl(std::string_view sequence);

    int Column() const override { return cursor_.Column(); }
    int Columns() const override { return cursor_.Columns(); }

    CursorTracker& Cursor() { return cursor_; }
    // Tells the way out where the line stands after the cursor was placed
    // through Cursor() (writes tell it themselves).
    void CursorPlaced();
    // Takes the terminal's size anew (it may have been resized).
    void RefreshSize();

private:
    void WriteAll(std::string_view bytes);

    int fd_ = 1;
    bool terminal_ = false;
    Charset charset_ = Charset::kUtf8;
    CursorTracker cursor_;
};

}  // namespace dos::console
