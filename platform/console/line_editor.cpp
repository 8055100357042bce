/*
 * Builds one line from key codes and echoes each change as it happens, until Enter, the end of
 * input, or Ctrl-D or Ctrl-Z on an empty line. The typed text stays on one screen row, so that
 * erasing one character is a matter of stepping back one column.
 */
#include "platform/console/line_editor.h"

namespace dos::console {
namespace {

constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kLineFeed = 10;
constexpr int kEnter = 13;
constexpr int kCtrlD = 4;
constexpr int kCtrlZ = 26;
constexpr int kEscape = 27;

bool IsCharacter(int code) {
    return (code >= 0x20 && code < 0x7F) || code >= 0x80;
}

}  // namespace

std::optional<std::string> EditLine(KeySource& keys, EchoScreen& screen) {
    std::string line;
    for (;;) {
        const std::optional<int> key = keys.NextKey();
        if (!key) {
            if (line.empty()) return std::nullopt;
            return line;
        }
        int code = *key;
        if (code == 0) {
            // Left unread, the scan code would be typed as text: Up sends 0 and 0x48, which is
            // 'H'.
            keys.NextKey();  // the scan code of a cursor or function key
            continue;
        }
        // A tab could span several columns, while Backspace below erases just one.
        if (code == kTab) code = ' ';
        if (IsCharacter(code)) {
            // A prompt as wide as the screen leaves no room on its row: the
            // line is typed on the next one.
            if (line.empty() && screen.Column() >= screen.Columns()) screen.WriteText("\n");
            if (screen.Column() >= screen.Columns()) {
                screen.WriteText("\a");
                continue;
            }
            line.push_back(static_cast<char>(code));
            screen.WriteData(static_cast<unsigned char>(code));
            continue;
        }
        switch (code) {
            case kBackspace:
                if (!line.empty()) {
                    line.pop_back();
                    screen.WriteText("\b \b");
                }
                break;
            case kEscape:
                // The old text stays on the screen, marked with a backslash, and entry starts
                // again on the next row.
                line.clear();
                screen.WriteText("\\\n");
                break;
            case kEnter:
            case kLineFeed:
                screen.WriteText("\n");
                line.push_back('\n');
                return line;
            case kCtrlD:
            case kCtrlZ:
                // With text already typed, these two keys are ignored.
                if (line.empty()) return std::nullopt;
                break;
            default:
                break;
        }
    }
}

}  // namespace dos::console
