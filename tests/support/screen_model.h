// A small model of the terminal a program writes to, for the dialogue
// driver: enough to know where the cursor stands (to answer a program's
// cursor-position query as the terminal would) and to read the screen as a
// grid of rows.
//
// It acts on CR, LF (scrolling at the bottom row), BS (stopping at the first
// column), TAB (to the next multiple of 8), printable characters (a UTF-8
// sequence takes one column), and the sequences ESC[row;colH (and f),
// ESC[J / ESC[2J, ESC[K and ESC[6n. Every other control code or sequence is
// consumed without effect. Writing in the last column wraps the way xterm
// does: the cursor stays in that column until the next character, which
// goes to the start of the next row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rig {

class ScreenModel {
public:
    static constexpr int kDefaultRows = 25;
    static constexpr int kDefaultColumns = 80;

    explicit ScreenModel(int rows = kDefaultRows, int columns = kDefaultColumns);

    // Takes bytes the program wrote; returns the terminal's answers to the
    // queries among them (ESC[row;colR for each ESC[6n), to be sent to the
    // program as input.
    std::string Feed(std::string_view bytes);

    // Every row as the terminal shows it, trailing blanks dropped, joined with
    // "\n"; empty rows at the bottom are left out.
    std::string ScreenText() const;
    std::string Row(int row) const;  // from 1, trailing blanks dropped

    int CursorRow() const { return row_ + 1; }        // from 1
    int CursorColumn() const { return column_ + 1; }  // from 1

private:
    enum class State { Text, Escape, Csi, Utf8 };

    void Put(std::string glyph);
    void LineFeed();
    void ExecuteCsi(char final_byte, std::string& answers);
    void Erase(int from_row, int from_column, int to_row, int to_column);
    int Parameter(std::size_t index, int fallback) const;

    int rows_ = kDefaultRows;
    int columns_ = kDefaultColumns;
    std::vector<std::vector<std::string>> cells_;  // "" is a blank cell
    int row_ = 0;
    int column_ = 0;
    bool wrap_pending_ = false;

    State state_ = State::Text;
    std::string sequence_;  // CSI parameters, or the UTF-8 bytes so far
    int utf8_remaining_ = 0;
};

}  // namespace rig
