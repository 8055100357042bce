/*
 * Runs a state machine, one byte at a time, that turns terminal input into PC key codes in the
 * caller's queue. Ordinary bytes go straight to the queue; ESC opens a sequence whose bytes are
 * held back until a final byte closes it, its form breaks, or the caller reports that the wait is
 * over. A closed sequence has its numbers parsed, is mapped to a named key and gets its scan code
 * from a table, while a broken one is queued as the bytes it held. State and held bytes change
 * together, so nothing is pending in the ground state.
 */
#include "platform/console/keys_decoder.h"

#include <array>
#include <string_view>
#include <vector>

namespace dos::console {
namespace {

constexpr unsigned char kEscape = 0x1B;
// Counts ESC and the introducer too. One more parameter byte after 32 held ones makes Feed queue
// them all as keys, which bounds the memory; a final byte at that point still closes the sequence.
constexpr std::size_t kLongestSequence = 32;  // longer is not a key: give up on it

// The values index kScanCodes, so both must keep the same order. Feed also counts on from kF1 for
// ESC [ [ A to E, which needs kF1 to kF5 to stay adjacent.
enum class NamedKey {
    kUp,
    kDown,
    kRight,
    kLeft,
    kHome,
    kEnd,
    kPageUp,
    kPageDown,
    kInsert,
    kDelete,
    kF1,
    kF2,
    kF3,
    kF4,
    kF5,
    kF6,
    kF7,
    kF8,
    kF9,
    kF10,
    kF11,
    kF12,
    kShiftTab,
};

// The PC's scan codes of a key, alone and with a modifier; 0 where the PC
// had no code of its own for the combination (the plain code is used).
struct ScanCodes {
    std::uint8_t plain;
    std::uint8_t shift;
    std::uint8_t ctrl;
    std::uint8_t alt;
};

constexpr std::array<ScanCodes, 23> kScanCodes = {{
    {0x48, 0, 0x8D, 0x98},     // Up
    {0x50, 0, 0x91, 0xA0},     // Down
    {0x4D, 0, 0x74, 0x9D},     // Right
    {0x4B, 0, 0x73, 0x9B},     // Left
    {0x47, 0, 0x77, 0x97},     // Home
    {0x4F, 0, 0x75, 0x9F},     // End
    {0x49, 0, 0x84, 0x99},     // PgUp
    {0x51, 0, 0x76, 0xA1},     // PgDn
    {0x52, 0, 0x92, 0xA2},     // Ins
    {0x53, 0, 0x93, 0xA3},     // Del
    {0x3B, 0x54, 0x5E, 0x68},  // F1; F2-F10 follow in steps of one
    {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},                                                      // F11
    {0x86, 0x88, 0x8A, 0x8C},                                                      // F12
    {0x0F, 0, 0, 0},                                                               // Shift-Tab
}};

// The modifier parameter m of CSI n;m: 1 plus Shift 1, Alt 2, Ctrl 4.
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;

void PushNamedKey(NamedKey key, int modifier_parameter, KeyQueue& keys) {
    const ScanCodes& codes = kScanCodes[static_cast<std::size_t>(key)];
    // An absent parameter (-1), 0 and 1 all mean no modifier. For Up, m = 5 leaves 4, Ctrl, and
    // gives 0x8D; m = 7 leaves 6, Alt and Ctrl, and gives Alt's 0x98.
    const int modifiers = modifier_parameter > 1 ? modifier_parameter - 1 : 0;
    std::uint8_t scan = 0;
    if ((modifiers & kAltBit) != 0) {
        scan = codes.alt;
    } else if ((modifiers & kCtrlBit) != 0) {
        scan = codes.ctrl;
    } else if ((modifiers & kShiftBit) != 0) {
        scan = codes.shift;
    }
    // Shift-Up finds 0 in the table and ends up as 0x48. No plain code is 0, so a real scan code
    // follows the 0 queued next.
    if (scan == 0) scan = codes.plain;
    keys.push_back(0);
    keys.push_back(scan);
}

// The numbers of a parameter string "n;m"; an empty one is absent (-1).
// Nothing when the string holds anything but digits and ';' (private or
// intermediate bytes: not a key).
std::optional<std::vector<int>> ParseParameters(std::string_view text) {
    // No key's parameter comes near this; a larger one is held here so that
    // a flood of digits cannot overflow the number.
    constexpr int kLargest = 9999;
    // Starts with one absent number, so the result is never empty and Dispatch may read its first
    // element unchecked. "1;5" gives {1, 5}, ";5" gives {-1, 5} and "" gives {-1}.
    std::vector<int> numbers{-1};
    for (char c : text) {
        if (c == ';') {
            numbers.push_back(-1);
        } else if (c >= '0' && c <= '9') {
            int& n = numbers.back();
            n = n < 0 ? c - '0' : n * 10 + (c - '0');
            if (n > kLargest) n = kLargest;
        } else {
            return std::nullopt;
        }
    }
    return numbers;
}

std::optional<NamedKey> LetterKey(unsigned char final_byte) {
    switch (final_byte) {
        case 'A':
            return NamedKey::kUp;
        case 'B':
            return NamedKey::kDown;
        case 'C':
            return NamedKey::kRight;
        case 'D':
            return NamedKey::kLeft;
        case 'H':
            return NamedKey::kHome;
        case 'F':
            return NamedKey::kEnd;
        case 'P':
            return NamedKey::kF1;
        case 'Q':
            return NamedKey::kF2;
        case 'R':
            return NamedKey::kF3;
        case 'S':
            return NamedKey::kF4;
        case 'Z':
            return NamedKey::kShiftTab;
        default:
            return std::nullopt;
    }
}

// Two numbers can mean one key (1 and 7 are both Home), and the numbering has gaps such as 16 and
// 22; those, like an absent number, give no key.
std::optional<NamedKey> TildeKey(int number) {
    switch (number) {
        case 1:
        case 7:
            return NamedKey::kHome;
        case 2:
            return NamedKey::kInsert;
        case 3:
            return NamedKey::kDelete;
        case 4:
        case 8:
            return NamedKey::kEnd;
        case 5:
            return NamedKey::kPageUp;
        case 6:
            return NamedKey::kPageDown;
        case 11:
            return NamedKey::kF1;
        case 12:
            return NamedKey::kF2;
        case 13:
            return NamedKey::kF3;
        case 14:
            return NamedKey::kF4;
        case 15:
            return NamedKey::kF5;
        case 17:
            return NamedKey::kF6;
        case 18:
            return NamedKey::kF7;
        case 19:
            return NamedKey::kF8;
        case 20:
            return NamedKey::kF9;
        case 21:
            return NamedKey::kF10;
        case 23:
            return NamedKey::kF11;
        case 24:
            return NamedKey::kF12;
        default:
            return std::nullopt;
    }
}

}  // namespace

// Feed also passes the byte that broke a sequence here. It must reset the state first, because an
// ESC arriving here opens a new sequence and sets the state itself.
void KeyDecoder::FeedGround(unsigned char byte, KeyQueue& keys) {
    constexpr std::uint8_t kBackspace = 8;
    constexpr std::uint8_t kCtrlAtScan = 3;
    switch (byte) {
        case kEscape:
            state_ = State::kEscape;
            sequence_.assign(1, static_cast<char>(kEscape));
            return;
        case 0x7F:
        case 0x08:
            keys.push_back(kBackspace);
            return;
        case 0x00:
            keys.push_back(0);
            keys.push_back(kCtrlAtScan);
            return;
        default:
            keys.push_back(byte);
            return;
    }
}

void KeyDecoder::Abandon(KeyQueue& keys) {
    // The held bytes are ESC, an introducer and bytes from 0x20 to 0x3F, so none is a 0 that would
    // need a scan code after it.
    for (char c : sequence_) keys.push_back(static_cast<std::uint8_t>(c));
    sequence_.clear();
    state_ = State::kGround;
}

void KeyDecoder::Feed(unsigned char byte, KeyQueue& keys) {
    const bool parameter = byte >= 0x20 && byte <= 0x3F;
    const bool final_byte = byte >= 0x40 && byte <= 0x7E;
    switch (state_) {
        case State::kGround:
            FeedGround(byte, keys);
            return;
        case State::kEscape:
            if (byte == '[' || byte == 'O') {
                sequence_.push_back(static_cast<char>(byte));
                state_ = byte == '[' ? State::kCsi : State::kSs3;
                return;
            }
            // ESC then 'a' gives 27 and 'a'. With ESC ESC the first is delivered and the second
            // starts a sequence of its own.
            keys.push_back(kEscape);
            state_ = State::kGround;
            sequence_.clear();
            FeedGround(byte, keys);
            return;
        case State::kCsi:
            // This must come before the final byte test, since '[' lies in that range too. The
            // size check accepts it only directly after ESC [, before any parameter.
            if (byte == '[' && sequence_.size() == 2) {
                sequence_.push_back('[');
                state_ = State::kCsiBracket;
                return;
            }
            [[fallthrough]];
        case State::kSs3:
            if (parameter && sequence_.size() < kLongestSequence) {
                sequence_.push_back(static_cast<char>(byte));
                return;
            }
            if (final_byte) {
                Dispatch(byte, keys);
                return;
            }
            Abandon(keys);
            FeedGround(byte, keys);
            return;
        case State::kCsiBracket:
            if (byte >= 'A' && byte <= 'E') {
                sequence_.clear();
                state_ = State::kGround;
                // 'C' is two past 'A', so it gives F3. The 1 stands for no modifier.
                PushNamedKey(static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + (byte - 'A')),
                             1, keys);
                return;
            }
            Abandon(keys);
            FeedGround(byte, keys);
            return;
    }
}

void KeyDecoder::Dispatch(unsigned char final_byte, KeyQueue& keys) {
    // Feed comes here only from the CSI and SS3 states, so the sequence holds at least two bytes.
    const bool ss3 = sequence_[1] == 'O';
    const std::optional<std::vector<int>> parsed =
        ParseParameters(std::string_view(sequence_).substr(2));
    // The numbers are already copied out. Resetting before the first return leaves the decoder
    // ready for the next key even when this sequence is dropped.
    sequence_.clear();
    state_ = State::kGround;
    if (!parsed) return;
    const std::vector<int>& params = *parsed;
    const int first = params[0];
    const int second = params.size() > 1 ? params[1] : -1;

    // Two parameters are required, so a bare CSI R stays F3 even while a report is awaited. The
    // flag is cleared after one report, so a later CSI 1;2R is Shift-F3 again.
    if (!ss3 && final_byte == 'R' && expect_cursor_report_ && params.size() == 2) {
        cursor_report_ =
            CursorReport{.row = first < 1 ? 1 : first, .column = second < 1 ? 1 : second};
        expect_cursor_report_ = false;
        return;
    }
    if (final_byte == '~') {
        if (ss3) return;
        if (const std::optional<NamedKey> key = TildeKey(first)) PushNamedKey(*key, second, keys);
        return;
    }
    if (ss3 && final_byte == 'M') {
        keys.push_back('\r');
        return;
    }
    const std::optional<NamedKey> key = LetterKey(final_byte);
    if (!key) return;
    // SS3 5 P has only one number, which is then the modifier: Ctrl-F1, 0x5E.
    if (ss3) {
        // Some terminals send a modified SS3 key as SS3 m X.
        PushNamedKey(*key, params.size() > 1 ? second : first, keys);
        return;
    }
    // CSI X and CSI 1;m X are keys; CSI n X with another n moves a cursor.
    if (first > 1 || params.size() > 2) return;
    PushNamedKey(*key, second, keys);
}

// Does nothing in the ground state, so a call with no sequence pending is harmless.
void KeyDecoder::EndOfWait(KeyQueue& keys) {
    if (state_ != State::kGround) Abandon(keys);
}

// Copying an optional does not empty it, hence the reset: each report is handed out once.
std::optional<CursorReport> KeyDecoder::TakeCursorReport() {
    std::optional<CursorReport> report = cursor_report_;
    cursor_report_.reset();
    return report;
}

}  // namespace dos::console
