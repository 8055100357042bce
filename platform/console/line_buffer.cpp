/*
 * Serves numbers from a line kept between calls, and fetches another line only when nothing but
 * blanks is left. The read position moves past blanks and past a number found, but stays at a
 * character that is not one, so the same character is met again until DropUnread is called.
 */
#include "platform/console/line_buffer.h"

namespace dos::console {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

EntryResult LineBuffer::ReadNumber(NumberBase base, std::uint16_t* value, LineSource& source) {
    for (;;) {
        while (next_ < line_.size() && IsBlank(line_[next_])) ++next_;
        if (next_ < line_.size()) break;
        if (ended_) return EntryResult::kEnded;
        std::optional<std::string> line = source.ReadLine();
        if (!line) {
            ended_ = true;
            return EntryResult::kEnded;
        }
        line_ = std::move(*line);
        next_ = 0;
    }
    const NumberScan scan = ScanNumber(std::string_view(line_).substr(next_), base);
    if (!scan.found) return EntryResult::kNoNumber;
    next_ += scan.length;
    *value = scan.value;
    return EntryResult::kStored;
}

std::string_view LineBuffer::Unread() const {
    // The view points into line_ and must not be kept across a ReadNumber or DropUnread that
    // changes it.
    return std::string_view(line_).substr(next_);
}

void LineBuffer::DropUnread() {
    line_.clear();
    next_ = 0;
}

std::optional<NumberBase> ParseEntryFormat(const char* format) {
    std::string_view text(format);
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    if (text == "%d") return NumberBase::kDecimal;
    if (text == "%x" || text == "%X") return NumberBase::kHexadecimal;
    // Widths and the like are not accepted: "%5d" gives nothing.
    return std::nullopt;
}

}  // namespace dos::console
