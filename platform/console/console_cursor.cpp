/*
 * Follows the terminal's cursor from the bytes written to it, without asking the terminal. Advance
 * feeds the bytes one by one to Put, which moves the column and hands line ends and due wraps to
 * NewLine. Once the row is at the bottom, NewLine counts scrolled lines instead, and RowOfLine
 * uses that count to turn a line back into a screen row.
 */
#include "platform/console/console_cursor.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace dos::console {
namespace {

// A program keeps a line in a 16-bit variable; the count starts again from
// the screen as it stands before a line would no longer fit one.
constexpr int kLastLine = std::numeric_limits<std::int16_t>::max();

}  // namespace

void CursorTracker::SetScreenSize(int columns, int rows) {
    if (columns >= 1) columns_ = columns;
    if (rows >= 1) rows_ = rows;
    column_ = std::min(column_, columns_);
    row_ = std::min(row_, rows_);
}

void CursorTracker::Advance(std::string_view bytes) {
    for (char byte : bytes) Put(static_cast<unsigned char>(byte));
}

void CursorTracker::MoveTo(int column, int row) {
    // Scrolls counted from the assumed start say nothing about the real screen, so the first known
    // position discards them.
    if (!known_) scrolled_ = 0;
    column_ = std::clamp(column, 1, columns_);
    row_ = std::clamp(row, 1, rows_);
    wrap_pending_ = false;
    known_ = true;
}

void CursorTracker::Cleared() {
    // MoveTo resets the count only while the position is unknown, so a later clear must do it
    // here.
    scrolled_ = 0;
    MoveTo(1, 1);
}

std::optional<int> CursorTracker::RowOfLine(int line) const {
    const int row = known_ ? line - scrolled_ : line;
    if (row < 1 || row > rows_) return std::nullopt;
    return row;
}

void CursorTracker::NewLine() {
    column_ = 1;
    wrap_pending_ = false;
    if (row_ < rows_) {
        ++row_;
        return;
    }
    // The screen scrolls: every line so far moves up one row.
    scrolled_ = rows_ + scrolled_ < kLastLine ? scrolled_ + 1 : 0;
}

void CursorTracker::Put(unsigned char byte) {
    constexpr int kTabStop = 8;
    switch (byte) {
        case '\r':
            column_ = 1;
            wrap_pending_ = false;
            return;
        case '\n':
            NewLine();
            return;
        case '\b':
            column_ = std::max(column_ - 1, 1);
            wrap_pending_ = false;
            return;
        case '\t':
            // Columns 1 to 8 go to 9, and column 9 goes to 17; at 80 columns, column 80 stays.
            column_ = std::min(((column_ - 1) / kTabStop + 1) * kTabStop + 1, columns_);
            wrap_pending_ = false;
            return;
        default:
            break;
    }
    const bool control = byte < 0x20 || byte == 0x7F;
    const bool utf8_continuation = byte >= 0x80 && byte < 0xC0;
    if (control || utf8_continuation) return;

    // The wrap happens only when another character arrives, so a full line followed by a line end
    // moves down one row, not two.
    if (wrap_pending_) NewLine();
    if (column_ == columns_) {
        wrap_pending_ = true;
    } else {
        ++column_;
    }
}

}  // namespace dos::console
