// The line buffer in front of the keyboard that numeric entry reads from.
//
// It is separate from the keyboard queue: keys read one by one never see it,
// and what one entry leaves unread (the rest of its line, or the character it
// could not read) is what the next entry meets first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/console/number_entry.h"

namespace dos::console {

// Where whole lines come from: the line editor on a terminal, the stream
// otherwise. A line includes its line end, except a last line that the input
// ended without one.
class LineSource {
public:
    virtual ~LineSource() = default;
    // The next line, or nothing once the input has ended.
    virtual std::optional<std::string> ReadLine() = 0;
};

enum class EntryResult {
    kStored = 1,    // a number was read and stored
    kNoNumber = 0,  // the next character is not part of a number; nothing stored
    kEnded = -1,    // the input ended before any character; nothing stored
};

class LineBuffer {
public:
    // Skips white space (line ends included, reading further lines while the
    // buffer runs empty), then reads one number and stores its low 16 bits
    // into `*value`. Once the input has ended, every later entry that finds
    // the buffer empty ends at once, without asking `source` again.
    EntryResult ReadNumber(NumberBase base, std::uint16_t* value, LineSource& source);

    // What is left for the next entry.
    std::string_view Unread() const;

    // Forgets what is left, so that the next entry starts on a new line.
    void DropUnread();

private:
    std::string line_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

// The conversion of a numeric-entry format: "%d" decimal, "%x" or "%X"
// hexadecimal, blanks around it allowed. Nothing for any other format.
std::optional<NumberBase> ParseEntryFormat(const char* format);

}  // namespace dos::console
