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
//
// Lines. A text row the program located keeps its number while lines scroll
// off the top: lines are counted from the top of the screen as it stood when
// the position became known (a clear, the terminal's report, the first move),
// so the line of a row is its screen row plus the lines scrolled off since.
// On a screen that has not scrolled the two are the same; on a terminal
// shorter than what a program draws, a line read before the scroll still
// names the same text after it, for as long as that text is on the screen.
#pragma once

#include <optional>
#include <string_view>

namespace dos::console {

class CursorTracker {
public:
    // The size of the DOS text screen the programs were written for, taken
    // when the terminal does not say its own.
    static constexpr int kDefaultColumns = 80;
    static constexpr int kDefaultRows = 25;

    // The screen's size in character cells; values below 1 are ignored.
    void SetScreenSize(int columns, int rows);
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }

    // Follows the cursor over `bytes` as written to the terminal.
    void Advance(std::string_view bytes);

    // The cursor was put at (column, row) of the screen, both from 1, and its
    // position is now known (after a cursor move or the terminal's report).
    // The first position known starts the count of lines.
    void MoveTo(int column, int row);
    // The screen was cleared: the cursor at (1, 1), lines counted afresh.
    void Cleared();

    int Column() const { return column_; }
    int Row() const { return row_; }  // on the screen
    // The cursor's line: its row plus the lines scrolled off since the count
    // began.
    int Line() const { return row_ + scrolled_; }
    // The screen row that shows `line` now; nullopt when it has scrolled off
    // or lies below the screen. Until the position is known, lines are rows.
    std::optional<int> RowOfLine(int line) const;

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
    int scrolled_ = 0;  // lines scrolled off the top since the count began
    bool wrap_pending_ = false;
    bool known_ = false;
};

}  // namespace dos::console
