/*
 * Bytes run through a four-state parser whose state outlives a Feed call, so a sequence split
 * between two calls is still recognised. Glyphs go through Put into the grid, control bytes move
 * the cursor, and a finished CSI sequence goes to ExecuteCsi, which may append to the answer Feed
 * returns. Rows and columns count from 0 inside and from 1 in sequences and in Row. The cursor
 * never leaves the grid: a filled last column is noted in wrap_pending_, not by a column past the
 * edge.
 */
#include "tests/support/screen_model.h"

#include <algorithm>
#include <cstdlib>

namespace rig {
namespace {

// How many continuation bytes follow a UTF-8 lead byte; -1 when the byte
// cannot start a sequence.
int Utf8Continuations(unsigned char lead) {
    // Each test keeps only the length-marking bits: 0xE2 & 0xF0 gives 0xE0, so two bytes follow. A
    // continuation byte such as 0x82 matches none of them and yields -1.
    if ((lead & 0xE0) == 0xC0) return 1;
    if ((lead & 0xF0) == 0xE0) return 2;
    if ((lead & 0xF8) == 0xF0) return 3;
    return -1;
}

}  // namespace

// Both sizes must be at least 1: Put writes to the cursor's cell without a check, and the clamps
// in ExecuteCsi need a range that is not empty.
ScreenModel::ScreenModel(int rows, int columns)
    : rows_(rows),
      columns_(columns),
      cells_(static_cast<std::size_t>(rows), std::vector<std::string>(columns)) {}

std::string ScreenModel::Feed(std::string_view bytes) {
    std::string answers;
    for (char c : bytes) {
        // char may be signed, in which case 0xC3 would be negative and fail the range tests below.
        auto byte = static_cast<unsigned char>(c);
        switch (state_) {
            case State::Escape:
                if (c == '[') {
                    state_ = State::Csi;
                    // The UTF-8 state uses the same buffer, so leftovers of an earlier glyph or
                    // sequence must go first.
                    sequence_.clear();
                } else {
                    state_ = State::Text;  // a two-byte sequence we do not model
                }
                continue;
            case State::Csi:
                // A byte from 0x40 to 0x7E ends the sequence and names its action; anything before
                // it is gathered as parameters.
                if (byte >= 0x40 && byte <= 0x7E) {
                    ExecuteCsi(c, answers);
                    state_ = State::Text;
                } else {
                    sequence_ += c;
                }
                continue;
            case State::Utf8:
                if ((byte & 0xC0) == 0x80) {
                    sequence_ += c;
                    if (--utf8_remaining_ == 0) {
                        Put(sequence_);
                        state_ = State::Text;
                    }
                    continue;
                }
                // A broken sequence still takes its column; the byte that
                // broke it is read afresh.
                Put(sequence_);
                state_ = State::Text;
                // This leaves only the state switch, so the byte goes on to the switch below; the
                // continue statements above consume theirs.
                break;
            case State::Text:
                break;
        }

        switch (byte) {
            case 0x1B:
                state_ = State::Escape;
                break;
            case '\r':
                column_ = 0;
                wrap_pending_ = false;
                break;
            case '\n':
                LineFeed();
                wrap_pending_ = false;
                break;
            case '\b':
                if (column_ > 0) --column_;
                wrap_pending_ = false;
                break;
            case '\t':
                // From column 5 this gives 8, from column 8 it gives 16; at column 79 of 80 the
                // stop would be 80 and is held to 79.
                column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
                wrap_pending_ = false;
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) break;  // other controls do nothing here
                if (byte < 0x80) {
                    Put(std::string(1, c));
                } else if (int more = Utf8Continuations(byte); more > 0) {
                    sequence_.assign(1, c);
                    utf8_remaining_ = more;
                    state_ = State::Utf8;
                } else {
                    // A byte that cannot lead a sequence still fills one cell, as the raw byte.
                    Put(std::string(1, c));
                }
        }
    }
    return answers;
}

// The wrap is carried out by the next glyph, not by the one that fills the row. With 80 columns
// the 80th glyph leaves column_ at 79 and sets the flag; the 81st lands in column 0 of the next
// row. A full row followed by CR LF therefore advances one row, not two.
void ScreenModel::Put(std::string glyph) {
    if (wrap_pending_) {
        column_ = 0;
        LineFeed();
        wrap_pending_ = false;
    }
    cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = std::move(glyph);
    if (column_ == columns_ - 1) {
        wrap_pending_ = true;
    } else {
        ++column_;
    }
}

// The column is left alone. On the bottom row the top row is dropped and a blank one added, so
// cells_ keeps rows_ entries and row_ stays valid.
void ScreenModel::LineFeed() {
    if (row_ < rows_ - 1) {
        ++row_;
        return;
    }
    cells_.erase(cells_.begin());
    cells_.emplace_back(static_cast<std::size_t>(columns_));
}

// Skips `index` semicolons, then reads up to the next one. For "5;12" and index 1 the search stops
// at offset 1, start becomes 2 and the field is "12". An absent or empty field gives the fallback,
// but a written 0 is returned as 0.
int ScreenModel::Parameter(std::size_t index, int fallback) const {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = sequence_.find(';', start);
        if (start == std::string::npos) return fallback;
        ++start;
    }
    std::size_t end = sequence_.find(';', start);
    std::string field = sequence_.substr(start, end == std::string::npos ? end : end - start);
    if (field.empty()) return fallback;
    return std::atoi(field.c_str());
}

void ScreenModel::ExecuteCsi(char final_byte, std::string& answers) {
    // The accepted range holds the digits, ':' and ';'. Only the first character is tested, and an
    // empty sequence goes on with default parameters.
    if (!sequence_.empty() && (sequence_[0] < '0' || sequence_[0] > ';')) {
        return;  // private sequences (ESC[?...) change modes we do not model
    }
    switch (final_byte) {
        case 'H':
        case 'f':
            // Clamping comes before the step to 0-based, so on a 25 by 80 screen ESC[0;200H gives
            // row_ 0 and column_ 79.
            row_ = std::clamp(Parameter(0, 1), 1, rows_) - 1;
            column_ = std::clamp(Parameter(1, 1), 1, columns_) - 1;
            wrap_pending_ = false;
            break;
        case 'J':
            // Neither form moves the cursor, and other parameter values erase nothing.
            if (Parameter(0, 0) == 2) {
                Erase(0, 0, rows_ - 1, columns_ - 1);
            } else if (Parameter(0, 0) == 0) {
                Erase(row_, column_, rows_ - 1, columns_ - 1);
            }
            break;
        case 'K':
            if (Parameter(0, 0) == 0) Erase(row_, column_, row_, columns_ - 1);
            break;
        case 'n':
            // With row_ 4 and column_ 9 the answer is ESC[5;10R. While a wrap is pending it still
            // reports the last column.
            if (Parameter(0, 0) == 6) {
                answers +=
                    "\x1b[" + std::to_string(row_ + 1) + ";" + std::to_string(column_ + 1) + "R";
            }
            break;
        default:
            break;
    }
}

// Both ends are included, in reading order: the first row starts at from_column, the last stops at
// to_column, and rows between are cleared whole.
void ScreenModel::Erase(int from_row, int from_column, int to_row, int to_column) {
    for (int r = from_row; r <= to_row; ++r) {
        int first = r == from_row ? from_column : 0;
        int last = r == to_row ? to_column : columns_ - 1;
        for (int c = first; c <= last; ++c) {
            cells_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)].clear();
        }
    }
}

std::string ScreenModel::Row(int row) const {
    if (row < 1 || row > rows_) return {};
    const std::vector<std::string>& cells = cells_[static_cast<std::size_t>(row - 1)];
    // Written spaces and untouched cells both count as trailing blanks; an untouched cell before
    // the last glyph comes out as a space, which keeps later glyphs in their columns.
    std::size_t used = cells.size();
    while (used > 0 && (cells[used - 1].empty() || cells[used - 1] == " ")) --used;
    std::string text;
    for (std::size_t c = 0; c < used; ++c) text += cells[c].empty() ? " " : cells[c];
    return text;
}

std::string ScreenModel::ScreenText() const {
    int last = rows_;
    while (last > 0 && Row(last).empty()) --last;
    std::string text;
    for (int r = 1; r <= last; ++r) {
        if (r > 1) text += '\n';
        text += Row(r);
    }
    return text;
}

}  // namespace rig
