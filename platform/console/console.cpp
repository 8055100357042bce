// The console operations, put together from the keyboard, the screen, the
// line buffer and the line editor. The console comes to life on the first use
// of any operation, which is before a program prints its first prompt.
#include "platform/console/console.h"

#include <errno.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console_format.h"
#include "platform/console/console_input.h"
#include "platform/console/console_screen.h"
#include "platform/console/line_buffer.h"
#include "platform/console/line_editor.h"
#include "platform/console/terminal.h"

namespace dos {
namespace {

using console::ConsoleInput;
using console::ConsoleScreen;

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
// A terminal answers a position request at once; one that has not answered
// by then will not, and the position is then the one followed from the output.
constexpr int kCursorReportWait_ms = 500;

class Console final : public console::KeySource, public console::LineSource {
public:
    Console()
        : input_(kStandardInput), screen_(kStandardOutput, console::terminal::LocaleCharset()) {}

    ConsoleInput& Input() { return input_; }
    ConsoleScreen& Screen() { return screen_; }

    std::optional<int> NextKey() override { return input_.NextKey(); }

    std::optional<std::string> ReadLine() override {
        if (input_.IsTerminal()) return console::EditLine(*this, screen_);
        return input_.ReadStreamLine();
    }

    int ReadNumber(const char* format, std::uint16_t* value) {
        const std::optional<console::NumberBase> base = console::ParseEntryFormat(format);
        if (!base) return 0;
        return static_cast<int>(lines_.ReadNumber(*base, value, *this));
    }

    void DropLine() {
        lines_.DropUnread();
        if (!input_.IsTerminal()) input_.SkipRestOfStreamLine();
    }

    // Asks the terminal where the cursor is, once, when it is not known.
    void LearnCursorPosition() {
        screen_.RefreshSize();
        if (screen_.Cursor().Known() || position_asked_) return;
        if (!input_.IsTerminal() || !screen_.IsTerminal()) return;
        position_asked_ = true;
        screen_.WriteControl("\x1b[6n");
        if (const std::optional<console::CursorReport> report =
                input_.AwaitCursorReport(kCursorReportWait_ms)) {
            screen_.Cursor().MoveTo(report->column, report->row);
            screen_.CursorPlaced();
        }
    }

    [[noreturn]] void EndOfKeyboard() {
        // On a shared terminal the note should not trail the last prompt. A
        // screen's line is ended where the screen follows it, so that the
        // way out does not end it a second time.
        bool fresh_line = false;
        if (screen_.Column() > 1 && screen_.IsTerminal()) {
            screen_.WriteText("\n");
        } else {
            fresh_line = isatty(STDERR_FILENO) != 0 && screen_.Column() > 1;
        }
        std::fprintf(stderr, "%s%s: end of keyboard input\n", fresh_line ? "\n" : "",
                     program_invocation_short_name);
        std::exit(1);
    }

private:
    ConsoleInput input_;
    ConsoleScreen screen_;
    console::LineBuffer lines_;
    bool position_asked_ = false;
};

Console* g_console = nullptr;  // once started

// Never destroyed: a program may still write from an exit handler.
Console& TheConsole() {
    static Console* const console = g_console = new Console();
    return *console;
}

}  // namespace

int printf(const char* format, ...) {
    Console& console = TheConsole();
    std::va_list args;
    va_start(args, format);
    const std::string text = console::FormatOutput(format, args, console.Screen().CharsetInUse());
    va_end(args);
    console.Screen().WriteText(text);
    return static_cast<int>(text.size());
}

int scanf(const char* format, std::uint16_t* value) {
    return TheConsole().ReadNumber(format, value);
}

int scanf(const char* format, std::int16_t* value) {
    std::uint16_t read = 0;
    const int result = TheConsole().ReadNumber(format, &read);
    if (result == 1) *value = static_cast<std::int16_t>(read);
    return result;
}

void DropLine() {
    TheConsole().DropLine();
}

int kbhit() {
    return TheConsole().Input().KeyWaiting() ? 1 : 0;
}

int getch() {
    Console& console = TheConsole();
    const std::optional<int> key = console.Input().NextKey();
    if (!key) console.EndOfKeyboard();
    return *key;
}

int getche() {
    const int key = getch();
    TheConsole().Screen().WriteData(static_cast<unsigned char>(key));
    return key;
}

int toupper(int code) {
    return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}

void clrscr() {
    Console& console = TheConsole();
    console.Screen().WriteControl("\x1b[H\x1b[2J");
    console.Screen().RefreshSize();
    console.Screen().Cursor().Cleared();
    console.Screen().CursorPlaced();
}

void gotoxy(int x, int y) {
    Console& console = TheConsole();
    ConsoleScreen& screen = console.Screen();
    screen.RefreshSize();
    // As on the PC, a position off the screen is ignored; a line that has
    // scrolled off is off the screen.
    const std::optional<int> row = screen.Cursor().RowOfLine(y);
    if (x < 1 || x > screen.Cursor().Columns() || !row) return;
    screen.WriteControl("\x1b[" + std::to_string(*row) + ";" + std::to_string(x) + "H");
    screen.Cursor().MoveTo(x, *row);
    screen.CursorPlaced();
}

int wherex() {
    Console& console = TheConsole();
    console.LearnCursorPosition();
    return console.Screen().Cursor().Column();
}

bool OutputAtLineStart() {
    return g_console == nullptr || g_console->Screen().Cursor().Column() == 1;
}

int wherey() {
    Console& console = TheConsole();
    console.LearnCursorPosition();
    return console.Screen().Cursor().Line();
}

}  // namespace dos
