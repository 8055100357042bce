// Numeric entry: reading a number from a line, and the line buffer that keeps
// what one entry leaves for the next.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console/line_buffer.h"
#include "platform/console/number_entry.h"

namespace console_number_test {
namespace {

using dos::console::EntryResult;
using dos::console::LineBuffer;
using dos::console::LineSource;
using dos::console::NumberBase;
using dos::console::ScanNumber;

constexpr NumberBase kDec = NumberBase::kDecimal;
constexpr NumberBase kHex = NumberBase::kHexadecimal;

// `length` is how many characters the number takes up, with its sign and any 0x prefix. Where
// nothing is found, both value and length must be 0.
struct ScanCase {
    const char* text;
    NumberBase base;
    bool found;
    std::uint16_t value;
    std::size_t length;
};

// Any number of digits is accepted and the result is taken modulo 65536: 70000 - 65536 = 4464 =
// 0x1170, and 99999999999 = 0x174876E7FF leaves 0xE7FF. A minus sign negates within 16 bits, so
// the same digits with '-' give 0x1801. The 30-digit case gives 0 because 10^29 is divisible by
// 2^16. The prefix counts only in hex: in decimal, "0x10" is the number 0 with length 1, while in
// hex "0xg" is 0 with length 2, the prefix alone being enough.
TEST(ScanNumber, ReadsTheNumberAtTheStartAndKeepsItsLow16Bits) {
    const ScanCase cases[] = {
        {"12 34", kDec, true, 12, 2},
        {"12abc", kDec, true, 12, 2},
        {"0", kDec, true, 0, 1},
        {"-1", kDec, true, 0xFFFF, 2},
        {"+5\n", kDec, true, 5, 2},
        {"65535", kDec, true, 0xFFFF, 5},
        {"65536", kDec, true, 0x0000, 5},
        {"70000", kDec, true, 0x1170, 5},
        {"-32768", kDec, true, 0x8000, 6},
        {"4294967296", kDec, true, 0x0000, 10},
        {"99999999999", kDec, true, 0xE7FF, 11},
        {"-99999999999", kDec, true, 0x1801, 12},
        {"100000000000000000000000000000", kDec, true, 0x0000, 30},
        {"0x10", kDec, true, 0, 1},
        {"1FFFF", kDec, true, 1, 1},
        {"abc", kDec, false, 0, 0},
        {"-", kDec, false, 0, 0},
        {"+", kDec, false, 0, 0},
        {"-a", kDec, false, 0, 0},
        {"--1", kDec, false, 0, 0},
        {"", kDec, false, 0, 0},
        {"\n", kDec, false, 0, 0},
        {"1FFFF", kHex, true, 0xFFFF, 5},
        {"ff", kHex, true, 0x00FF, 2},
        {"aBcD", kHex, true, 0xABCD, 4},
        {"0x1f", kHex, true, 0x001F, 4},
        {"0X1F\n", kHex, true, 0x001F, 4},
        {"-0x10", kHex, true, 0xFFF0, 5},
        {"+0x10", kHex, true, 0x0010, 5},
        {"-1", kHex, true, 0xFFFF, 2},
        {"FFFF", kHex, true, 0xFFFF, 4},
        {"0xFFFF", kHex, true, 0xFFFF, 6},
        {"123456789ABCDEF", kHex, true, 0xCDEF, 15},
        {"0x1g", kHex, true, 0x0001, 3},
        {"0xg", kHex, true, 0, 2},
        {"0x", kHex, true, 0, 2},
        {"-0x", kHex, true, 0, 3},
        {"x1", kHex, false, 0, 0},
        {"g", kHex, false, 0, 0},
        {"-g", kHex, false, 0, 0},
    };
    for (const ScanCase& c : cases) {
        // Text and base both go into the trace because the same text, such as "1FFFF", appears
        // under both bases with different results.
        SCOPED_TRACE(std::string("text \"") + c.text + (c.base == kHex ? "\" hex" : "\" decimal"));
        const dos::console::NumberScan scan = ScanNumber(c.text, c.base);
        EXPECT_EQ(scan.found, c.found);
        EXPECT_EQ(scan.value, c.value);
        EXPECT_EQ(scan.length, c.length);
    }
}

// Lines as typed; counts how often a line was asked for.
class ScriptedLines : public LineSource {
public:
    explicit ScriptedLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    std::optional<std::string> ReadLine() override {
        // Counted before the check for the end, so a request that finds no more lines counts too.
        // The end-of-input test relies on this.
        ++asked;
        if (next_ == lines_.size()) return std::nullopt;
        return lines_[next_++];
    }
    int asked = 0;

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

// The first entry takes "12" and leaves " 34\n". The second skips the blank and takes "34" without
// a new line being asked for. Only "\n" is then left, which holds nothing but white space, so the
// third entry asks for the second line and reads "56" as hex, 0x56.
TEST(LineBuffer, TwoNumbersOnOneLineAreTwoEntriesWithoutWaiting) {
    ScriptedLines lines({"12 34\n", "56\n"});
    LineBuffer buffer;
    std::uint16_t value = 0;
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kStored);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(buffer.Unread(), " 34\n");
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kStored);
    EXPECT_EQ(value, 34);
    EXPECT_EQ(lines.asked, 1);
    EXPECT_EQ(buffer.ReadNumber(kHex, &value, lines), EntryResult::kStored);
    EXPECT_EQ(value, 0x56);
    EXPECT_EQ(lines.asked, 2);
}

// All four lines are fetched by a single call. White space before the number is skipped as well,
// so "  7\n" gives 7.
TEST(LineBuffer, EmptyAndBlankLinesAreSkippedUntilANumberComes) {
    ScriptedLines lines({"\n", "   \t\n", "\r\n", "  7\n"});
    LineBuffer buffer;
    std::uint16_t value = 0;
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kStored);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(lines.asked, 4);
}

// A failed entry consumes nothing. As "abc\n" is still unread, the second attempt fails without
// asking for a line, and "5\n" is never fetched.
TEST(LineBuffer, NoNumberLeavesTheVariableAndTheTextAndFailsAgainAtOnce) {
    ScriptedLines lines({"abc\n", "5\n"});
    LineBuffer buffer;
    // A start value other than 0 makes a stray write on failure visible.
    std::uint16_t value = 0x1234;
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kNoNumber);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(buffer.Unread(), "abc\n");
    // "abc" is no decimal number but "abc" is a hex one: the text really stayed.
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kNoNumber);
    EXPECT_EQ(lines.asked, 1);
    EXPECT_EQ(buffer.ReadNumber(kHex, &value, lines), EntryResult::kStored);
    EXPECT_EQ(value, 0xABC);
}

// Reading stops right behind "12", and the x is not thrown away. It makes the next entry fail, and
// it would go on doing so until it is dropped or read in a base that accepts it.
TEST(LineBuffer, TheCharacterThatEndsANumberStaysForTheNextEntry) {
    ScriptedLines lines({"12x\n"});
    LineBuffer buffer;
    std::uint16_t value = 0;
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kStored);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kNoNumber);
    EXPECT_EQ(buffer.Unread(), "x\n");
}

TEST(LineBuffer, EndOfInputFailsThisAndEveryLaterEntryWithoutAskingAgain) {
    ScriptedLines lines({"42"});  // a last line without its line end
    LineBuffer buffer;
    std::uint16_t value = 9;
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kStored);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kEnded);
    EXPECT_EQ(buffer.ReadNumber(kHex, &value, lines), EntryResult::kEnded);
    EXPECT_EQ(value, 42);
    // One request returned "42" and one met the end. The hex entry after that made no third
    // request, so the buffer has to remember that the input ended. Neither failed entry touched
    // the 42.
    EXPECT_EQ(lines.asked, 2);
}

// Both entries report kNoNumber rather than kEnded because "zz" is still unread: kEnded is the
// answer only when no text is left to look at.
TEST(LineBuffer, TextLeftAtTheEndOfInputStillFailsAsNoNumber) {
    ScriptedLines lines({"zz"});
    LineBuffer buffer;
    std::uint16_t value = 3;
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kNoNumber);
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kNoNumber);
    EXPECT_EQ(value, 3);
}

// The rest of the line goes as a whole, including the 5 that could have been read as a number, so
// the next entry stores 6 from the second line.
TEST(LineBuffer, DroppingTheRestMakesTheNextEntryWaitForANewLine) {
    ScriptedLines lines({"zz 5\n", "6\n"});
    LineBuffer buffer;
    std::uint16_t value = 0;
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kNoNumber);
    buffer.DropUnread();
    EXPECT_EQ(buffer.ReadNumber(kDec, &value, lines), EntryResult::kStored);
    EXPECT_EQ(value, 6);
}

// Blanks around the conversion are tolerated, and %x and %X mean the same base. Two conversions in
// one format are refused, as one entry stores one number.
TEST(ParseEntryFormat, KnowsTheThreeConversionsAndNothingElse) {
    using dos::console::ParseEntryFormat;
    EXPECT_EQ(ParseEntryFormat("%d"), kDec);
    EXPECT_EQ(ParseEntryFormat(" %x "), kHex);
    EXPECT_EQ(ParseEntryFormat("%X"), kHex);
    EXPECT_EQ(ParseEntryFormat("%s"), std::nullopt);
    EXPECT_EQ(ParseEntryFormat("%d%d"), std::nullopt);
    EXPECT_EQ(ParseEntryFormat(""), std::nullopt);
}

}  // namespace
}  // namespace console_number_test
