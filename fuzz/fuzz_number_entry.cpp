// Numeric entry: the scan of one number and the line buffer that feeds it,
// over lines a person (or a script) may type.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/console/line_buffer.h"
#include "platform/console/number_entry.h"

namespace {

using dos::console::EntryResult;
using dos::console::NumberBase;

// The input cut into lines at each '\n', as the line editor delivers them.
class FuzzLines : public dos::console::LineSource {
public:
    explicit FuzzLines(std::string_view text) : text_(text) {}
    std::optional<std::string> ReadLine() override {
        if (next_ >= text_.size()) return std::nullopt;
        std::size_t end = text_.find('\n', next_);
        end = end == std::string_view::npos ? text_.size() : end + 1;
        std::string line(text_.substr(next_, end - next_));
        next_ = end;
        return line;
    }

private:
    std::string_view text_;
    std::size_t next_ = 0;
};

void ScanBothBases(std::string_view text) {
    for (NumberBase base : {NumberBase::kDecimal, NumberBase::kHexadecimal}) {
        dos::console::NumberScan scan = dos::console::ScanNumber(text, base);
        fuzz::Check(scan.found == (scan.length > 0), "found exactly when it took characters");
        fuzz::Check(scan.length <= text.size(), "takes no more than the text");
        if (!scan.found) continue;
        // The number ends where it ends: the same characters alone read alike.
        dos::console::NumberScan again =
            dos::console::ScanNumber(text.substr(0, scan.length), base);
        fuzz::Check(again.found && again.length == scan.length && again.value == scan.value,
                    "a number read alone reads the same");
    }
}

void EnterUntilTheEnd(std::string_view text, NumberBase base) {
    FuzzLines lines(text);
    dos::console::LineBuffer buffer;
    // Each entry consumes a line or a number; twice the input's length bounds
    // them all, and one entry more must find the end.
    for (std::size_t entry = 0; entry <= 2 * text.size() + 2; ++entry) {
        std::uint16_t value = 0x5A5A;
        EntryResult result = buffer.ReadNumber(base, &value, lines);
        if (result == EntryResult::kEnded) {
            fuzz::Check(value == 0x5A5A, "an ended entry stores nothing");
            fuzz::Check(buffer.ReadNumber(base, &value, lines) == EntryResult::kEnded,
                        "after the end every entry ends");
            return;
        }
        if (result == EntryResult::kNoNumber) {
            fuzz::Check(value == 0x5A5A, "an entry without a number stores nothing");
            fuzz::Check(!buffer.Unread().empty(), "what stopped the entry is left unread");
            buffer.DropUnread();
        }
    }
    fuzz::Check(false, "the entries came to the end of the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ScanBothBases(text);
    EnterUntilTheEnd(text, NumberBase::kDecimal);
    EnterUntilTheEnd(text, NumberBase::kHexadecimal);
    std::string format(text.substr(0, 16));
    dos::console::ParseEntryFormat(format.c_str());
    return 0;
}
