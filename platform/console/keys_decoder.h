// Turning the bytes a terminal sends into the key codes a PC program read.
//
// A key with a character code is that code; a key without one (a cursor or
// function key) is two codes, 0 and then its scan code. The decoder knows
// these sequences (CSI is ESC [, SS3 is ESC O):
//
//   Up Down Right Left   CSI A B C D, SS3 A B C D          48 50 4D 4B
//   Home                 CSI H, SS3 H, CSI 1~, CSI 7~      47
//   End                  CSI F, SS3 F, CSI 4~, CSI 8~      4F
//   PgUp PgDn            CSI 5~, CSI 6~                    49 51
//   Ins Del              CSI 2~, CSI 3~                    52 53
//   F1-F4                SS3 P Q R S, CSI [A-[D, CSI 11~-14~, CSI 1;m P-S   3B-3E
//   F5                   CSI 15~, CSI [E                   3F
//   F6-F10               CSI 17~ 18~ 19~ 20~ 21~           40-44
//   F11 F12              CSI 23~, CSI 24~                  85 86
//   Shift-Tab            CSI Z                             0F
//   keypad Enter         SS3 M                             13 (a character)
//
// A modified key comes as CSI 1;m X or CSI n;m ~ (m = 1 + Shift 1 + Alt 2 +
// Ctrl 4) and gets the PC's code for that combination (table in
// keys_decoder.cpp); with several modifiers Alt counts before Ctrl before
// Shift, and a combination the PC had no code for gives the plain key.
//
// Single bytes: 0x7F and 0x08 are Backspace, 8; CR is Enter, 13; 0x00
// (Ctrl-Space, Ctrl-@) is the PC's Ctrl-@, 0 and then 3, so that a 0 is
// always followed by a scan code. Every other byte is its own code.
//
// ESC starts a sequence. Whether a lone ESC was the Escape key is known only
// when no further byte comes within a short wait: the caller then calls
// `EndOfWait`. Bytes that do not form a complete sequence (ESC followed by
// a byte that starts none, or a sequence cut short by the wait) are delivered
// as the keys they are: ESC as 27, the others as themselves. A complete
// sequence that stands for no key is dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace dos::console {

using KeyQueue = std::deque<std::uint8_t>;

// The terminal's answer to a cursor position request (CSI row;column R).
struct CursorReport {
    int row = 0;
    int column = 0;
};

class KeyDecoder {
public:
    // Takes one byte from the terminal; the codes of any key it completes are
    // appended to `keys`.
    void Feed(unsigned char byte, KeyQueue& keys);

    // No further byte came within the wait: delivers what is pending as keys.
    void EndOfWait(KeyQueue& keys);

    // True while a sequence has begun and is not complete: the caller should
    // wait a short time for its next byte, then call `EndOfWait`.
    bool Pending() const { return state_ != State::kGround; }

    // While a cursor position request is outstanding, CSI row;column R is
    // its answer (taken by `TakeCursorReport`) rather than the key F3 with a
    // modifier, which some terminals send as CSI 1;m R.
    void ExpectCursorReport(bool expect) { expect_cursor_report_ = expect; }
    std::optional<CursorReport> TakeCursorReport();

private:
    enum class State {
        kGround,
        kEscape,      // ESC seen
        kCsi,         // ESC [ and parameters
        kCsiBracket,  // ESC [ [ (a console's F1-F5)
        kSs3,         // ESC O and parameters
    };

    void FeedGround(unsigned char byte, KeyQueue& keys);
    void Dispatch(unsigned char final_byte, KeyQueue& keys);
    void Abandon(KeyQueue& keys);

    State state_ = State::kGround;
    std::string sequence_;  // the bytes of the pending sequence, ESC first
    bool expect_cursor_report_ = false;
    std::optional<CursorReport> cursor_report_;
};

}  // namespace dos::console
