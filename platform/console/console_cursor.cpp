#include "platform/console/console_cursor.h"

#include <algorithm>

namespace dos::console {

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
    column_ = std::clamp(column, 1, columns_);
    row_ = std::clamp(row, 1, rows_);
    wrap_pending_ = false;
    known_ = true;
}

void CursorTracker::NewLine() {
    column_ = 1;
    row_ = std::min(row_ + 1, rows_);
    wrap_pending_ = false;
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
            column_ = std::min(((column_ - 1) / kTabStop + 1) * kTabStop + 1, columns_);
            wrap_pending_ = false;
            return;
        default:
            break;
    }
    const bool control = byte < 0x20 || byte == 0x7F;
    const bool utf8_continuation = byte >= 0x80 && byte < 0xC0;
    if (control || utf8_continuation) return;

    if (wrap_pending_) NewLine();
    if (column_ == columns_) {
        wrap_pending_ = true;
    } else {
        ++column_;
    }
}

}  // namespace dos::console
