// Key decoding: what a terminal sends, turned into the codes a PC program read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/keys_decoder.h"

namespace console_keys_test {
namespace {

using dos::console::KeyDecoder;
using dos::console::KeyQueue;
using Codes = std::vector<int>;

// Feeds `bytes` and then lets the wait run out, as a terminal that sends
// nothing more would.
Codes Decode(const std::string& bytes) {
    KeyDecoder decoder;
    KeyQueue keys;
    for (char byte : bytes) decoder.Feed(static_cast<unsigned char>(byte), keys);
    decoder.EndOfWait(keys);
    return Codes(keys.begin(), keys.end());
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += c == '\x1b' ? std::string("<ESC>") : std::string(1, c);
    return out;
}

struct KeyCase {
    std::string bytes;
    Codes codes;
};

void ExpectAll(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(Printable(c.bytes));
        EXPECT_EQ(Decode(c.bytes), c.codes);
    }
}

TEST(KeyDecoder, CursorAndFunctionKeysInEveryFormComeAsZeroAndTheirScanCode) {
    ExpectAll({
        {"\x1b[A", {0, 0x48}},   {"\x1bOA", {0, 0x48}},   {"\x1b[B", {0, 0x50}},
        {"\x1bOB", {0, 0x50}},   {"\x1b[C", {0, 0x4D}},   {"\x1bOC", {0, 0x4D}},
        {"\x1b[D", {0, 0x4B}},   {"\x1bOD", {0, 0x4B}},   {"\x1b[H", {0, 0x47}},
        {"\x1bOH", {0, 0x47}},   {"\x1b[1~", {0, 0x47}},  {"\x1b[7~", {0, 0x47}},
        {"\x1b[F", {0, 0x4F}},   {"\x1bOF", {0, 0x4F}},   {"\x1b[4~", {0, 0x4F}},
        {"\x1b[8~", {0, 0x4F}},  {"\x1b[5~", {0, 0x49}},  {"\x1b[6~", {0, 0x51}},
        {"\x1b[2~", {0, 0x52}},  {"\x1b[3~", {0, 0x53}},  {"\x1bOP", {0, 0x3B}},
        {"\x1bOQ", {0, 0x3C}},   {"\x1bOR", {0, 0x3D}},   {"\x1bOS", {0, 0x3E}},
        {"\x1b[[A", {0, 0x3B}},  {"\x1b[[B", {0, 0x3C}},  {"\x1b[[C", {0, 0x3D}},
        {"\x1b[[D", {0, 0x3E}},  {"\x1b[[E", {0, 0x3F}},  {"\x1b[11~", {0, 0x3B}},
        {"\x1b[12~", {0, 0x3C}}, {"\x1b[13~", {0, 0x3D}}, {"\x1b[14~", {0, 0x3E}},
        {"\x1b[15~", {0, 0x3F}}, {"\x1b[17~", {0, 0x40}}, {"\x1b[18~", {0, 0x41}},
        {"\x1b[19~", {0, 0x42}}, {"\x1b[20~", {0, 0x43}}, {"\x1b[21~", {0, 0x44}},
        {"\x1b[23~", {0, 0x85}}, {"\x1b[24~", {0, 0x86}}, {"\x1b[Z", {0, 0x0F}},
        {"\x1bOM", {13}},
    });
}

TEST(KeyDecoder, ModifiedKeysGetThePcCodeOfTheCombination) {
    ExpectAll({
        {"\x1b[1;2P", {0, 0x54}},   // Shift-F1
        {"\x1b[21;2~", {0, 0x5D}},  // Shift-F10
        {"\x1b[1;5P", {0, 0x5E}},   // Ctrl-F1
        {"\x1b[15;5~", {0, 0x62}},  // Ctrl-F5
        {"\x1b[21;5~", {0, 0x67}},  // Ctrl-F10
        {"\x1b[1;3S", {0, 0x6B}},   // Alt-F4
        {"\x1b[21;3~", {0, 0x71}},  // Alt-F10
        {"\x1b[24;2~", {0, 0x88}},  // Shift-F12
        {"\x1b[1;5A", {0, 0x8D}},   // Ctrl-Up
        {"\x1b[1;5B", {0, 0x91}},   // Ctrl-Down
        {"\x1b[1;5D", {0, 0x73}},   // Ctrl-Left
        {"\x1b[1;5C", {0, 0x74}},   // Ctrl-Right
        {"\x1b[1;5H", {0, 0x77}},   // Ctrl-Home
        {"\x1b[1;5F", {0, 0x75}},   // Ctrl-End
        {"\x1b[5;5~", {0, 0x84}},   // Ctrl-PgUp
        {"\x1b[6;5~", {0, 0x76}},   // Ctrl-PgDn
        {"\x1b[1;7A", {0, 0x98}},   // Ctrl-Alt-Up: Alt counts first
        {"\x1b[1;2A", {0, 0x48}},   // Shift-Up: the PC had no code of its own
        {"\x1b[1;6P", {0, 0x5E}},   // Ctrl-Shift-F1: Ctrl before Shift
        {"\x1bO2P", {0, 0x54}},     // Shift-F1 as older terminals send it
        {"\x1b[1;1A", {0, 0x48}},   // m = 1: no modifier
    });
}

TEST(KeyDecoder, SingleBytesAreTheirOwnCodesWithBackspaceAndCtrlAtMapped) {
    ExpectAll({
        {"a", {'a'}},
        {"\r", {13}},
        {"\n", {10}},
        {"\x7f", {8}},
        {"\b", {8}},
        {std::string(1, '\0'), {0, 3}},
        {"\x03\x1a\x04", {3, 26, 4}},
        {"\xc3\xa9", {0xC3, 0xA9}},
        {"[A", {'[', 'A'}},
    });
}

TEST(KeyDecoder, BytesThatFormNoCompleteSequenceAreDeliveredAsKeys) {
    ExpectAll({
        {"\x1b", {27}},  // the Escape key
        {"\x1b\x1b", {27, 27}},
        {"\x1bx", {27, 'x'}},  // ESC and a byte that starts no sequence
        {"\x1b\r", {27, 13}},
        {"\x1b[", {27, '['}},  // cut short by the wait
        {"\x1b[1;5", {27, '[', '1', ';', '5'}},
        {"\x1bO", {27, 'O'}},
        {"\x1b[[", {27, '[', '['}},
        {"\x1b[[x", {27, '[', '[', 'x'}},
        {"\x1b[1\x7f", {27, '[', '1', 8}},    // broken by a control byte
        {"\x1b[\x1b[A", {27, '[', 0, 0x48}},  // broken by the next sequence
    });
}

TEST(KeyDecoder, CompleteSequencesThatAreNoKeyAreDropped) {
    ExpectAll({
        {"\x1b[99~a", {'a'}},
        {"\x1b[2J", {}},
        {"\x1b[2A", {}},  // a cursor movement, not the Up key
        {"\x1b[3A", {}},
        {"\x1b[?1h", {}},
        {"\x1b[1 q", {}},
        {"\x1bO~", {}},
        {"\x1b[12;40R", {}},  // a position report nobody asked for
    });
}

TEST(KeyDecoder, ASequenceSplitAcrossReadsWaitsForItsRestWhileNoWaitRunsOut) {
    KeyDecoder decoder;
    KeyQueue keys;
    decoder.Feed(0x1b, keys);
    EXPECT_TRUE(decoder.Pending());
    decoder.Feed('[', keys);
    decoder.Feed('2', keys);
    decoder.Feed('4', keys);
    EXPECT_TRUE(decoder.Pending());
    EXPECT_TRUE(keys.empty());
    decoder.Feed('~', keys);
    EXPECT_FALSE(decoder.Pending());
    decoder.Feed('q', keys);
    EXPECT_EQ(Codes(keys.begin(), keys.end()), (Codes{0, 0x86, 'q'}));
}

TEST(KeyDecoder, APositionReportIsTakenAsSuchOnlyWhileOneIsAwaited) {
    KeyDecoder decoder;
    KeyQueue keys;
    const std::string answer = "x\x1b[1;2R";
    decoder.ExpectCursorReport(true);
    for (char byte : answer) decoder.Feed(static_cast<unsigned char>(byte), keys);
    const std::optional<dos::console::CursorReport> report = decoder.TakeCursorReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->row, 1);
    EXPECT_EQ(report->column, 2);
    EXPECT_EQ(Codes(keys.begin(), keys.end()), (Codes{'x'}));
    EXPECT_FALSE(decoder.TakeCursorReport().has_value());

    // Once answered, the same bytes are Shift-F3 again.
    for (char byte : answer) decoder.Feed(static_cast<unsigned char>(byte), keys);
    EXPECT_EQ(Codes(keys.begin(), keys.end()), (Codes{'x', 'x', 0, 0x56}));
}

TEST(Toupper, FoldsOnlyTheLowerCaseLetters) {
    for (int code = 0; code < 256; ++code) {
        const int expected = code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
        EXPECT_EQ(dos::toupper(code), expected) << "code " << code;
    }
}

}  // namespace
}  // namespace console_keys_test
