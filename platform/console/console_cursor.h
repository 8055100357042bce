// Where the terminal's cursor stands, followed from every byte written.
//
// The terminal moves as a VT100-style terminal does with output
// post-processing on: CR to column 1, LF to column 1 of the next row (the
// line discipline writes it as CR LF), BS one left and never past column 1,
// TAB to the next multiple of 8 and never past the last column, BEL not at
// all. A character in the last column leaves the cursor there with a wrap
// pending: the next character goes to column 1 of the next row. A line feed
// on the last row scrolls, so the row stays. UTF-8 continuation bytes take
// no column; other control codes are taken to take none either (the console
// writes its escape sequences through `MoveTo`).
#pragma once

#include <string_view>

namespace dos::console {

class CursorTracker {
public:
    static constexpr int kDefaultColumns = 80;
    static constexpr int kDefaultRows = 25;

    // The screen's size in character cells; values below 1 are ignored.
    void SetScreenSize(int columns, int rows);
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }

    // Follows the cursor over `bytes` as written to the terminal.
    void Advance(std::string_view bytes);

    // The cursor was put at (column, row), both from 1, and its position is
    // now known (after a screen clear, a cursor move or the terminal's report).
    void MoveTo(int column, int row);

    int Column() const { return column_; }
    int Row() const { return row_; }

    // Until the first `MoveTo` the position is counted from an assumed (1, 1):
    // the column is right after the first line end, the row may not be.
    bool Known() const { return known_; }

private:
    void Put(unsigned char byte);
    void NewLine();

    int columns_ = kDefaultColumns;
    int rows_ = kDefaultRows;
    int column_ = 1;
    int row_ = 1;
    bool wrap_pending_ = false;
    bool known_ = false;
};

}  // namespace dos::console
