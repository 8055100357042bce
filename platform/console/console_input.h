// The keyboard: standard input, read byte by byte so that nothing is taken
// from the stream beyond what the program asked for (a second program reading
// the same file or pipe after this one finds the rest intact).
//
// On a terminal the bytes go through the key decoder into the keyboard queue;
// a lone ESC becomes the Escape key when no further byte follows within
// kEscapeWait_ms. Otherwise keys are the stream's bytes as they stand, the
// queue is never said to hold a key (so dropping typed-ahead keys drops none
// of a script's), and numeric entry takes its lines from the same stream.
// A hang-up (read gives 0 or EIO) is the end of the input, as end of file is.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/console/keys_decoder.h"

namespace dos::console {

class ConsoleInput {
public:
    // A terminal sends the bytes of one key's sequence together, well within
    // this; a person pressing Escape and then another key takes far longer.
    static constexpr int kEscapeWait_ms = 50;

    // Reads `fd`; puts it into key mode when it is a terminal.
    explicit ConsoleInput(int fd);

    bool IsTerminal() const { return terminal_; }

    // Whether a key waits, without waiting for one (beyond the short wait
    // that tells a lone ESC from a sequence already begun).
    bool KeyWaiting();

    // The next key code, waiting for it; nothing once the input has ended.
    std::optional<int> NextKey();

    // One line of the stream, its '\n' included (not for a terminal, where
    // lines come through the line editor). Nothing at the end of the input.
    // A line longer than kMaxStreamLineBytes (a stream without line ends,
    // such as /dev/zero) comes in pieces of at most that size, each cut
    // after its last blank where it has one, so that no number is cut in
    // two; the longest line a program asks for (svc0e's 0x5000 bytes typed
    // in hex) fits in one.
    static constexpr std::size_t kMaxStreamLineBytes = 64 * 1024;
    std::optional<std::string> ReadStreamLine();
    // Drops the rest of a line that ReadStreamLine gave only a piece of.
    void SkipRestOfStreamLine();

    // After a cursor position request was written: the terminal's answer,
    // waiting at most `timeout_ms`. Keys that arrive meanwhile join the queue.
    std::optional<CursorReport> AwaitCursorReport(int timeout_ms);

private:
    // Reads one byte, waiting at most `timeout_ms` (-1: without bound), and
    // hands it to the decoder; resolves what is pending when none comes.
    void Pull(int timeout_ms);
    int RemainingEscapeWait_ms() const;

    int fd_ = 0;
    bool terminal_ = false;
    bool ended_ = false;
    std::string carried_;        // the rest of a cut line, which comes next
    bool line_unended_ = false;  // the last piece given did not end its line
    KeyDecoder decoder_;
    KeyQueue queue_;
    std::chrono::steady_clock::time_point last_byte_at_{};
};

}  // namespace dos::console
