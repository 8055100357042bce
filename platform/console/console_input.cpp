/*
 * Reads one descriptor in either of two ways, settled when the object is built. On a terminal the
 * bytes pass through the key decoder into a queue, and a timeout or the end of input settles a
 * sequence left half done. On any other input the bytes are handed out as they are, singly or as
 * lines cut at a size limit. Both ways share one end flag, which is not cleared once set, so no
 * read is tried after the end.
 */
#include "platform/console/console_input.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "platform/console/terminal.h"

namespace dos::console {
namespace {

enum class ReadStatus { kByte, kTimeout, kEnd };

struct ReadResult {
    ReadStatus status = ReadStatus::kEnd;
    unsigned char byte = 0;
};

// Waits in poll because read has no timeout of its own; 0 only looks and -1 waits without bound. A
// hang-up also makes poll return above 0, so it is left to read to tell data from the end.
ReadResult ReadByte(int fd, int timeout_ms) {
    for (;;) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        const int polled = poll(&ready, 1, timeout_ms);
        if (polled < 0) {
            if (errno == EINTR) continue;
            return ReadResult{};
        }
        if (polled == 0) return ReadResult{.status = ReadStatus::kTimeout, .byte = 0};
        unsigned char byte = 0;
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1) return ReadResult{.status = ReadStatus::kByte, .byte = byte};
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return ReadResult{};  // end of file, hang-up (EIO) or an error: no more input
    }
}

}  // namespace

ConsoleInput::ConsoleInput(int fd) : fd_(fd), terminal_(terminal::EnterKeyMode(fd)) {}

// Counts from the last byte, not from the call: 20 ms after it, 30 of the 50 ms remain. The lower
// clamp matters, since a negative timeout would make poll wait without bound.
int ConsoleInput::RemainingEscapeWait_ms() const {
    const auto waited = std::chrono::steady_clock::now() - last_byte_at_;
    const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    return static_cast<int>(std::clamp<long long>(kEscapeWait_ms - waited_ms, 0, kEscapeWait_ms));
}

void ConsoleInput::Pull(int timeout_ms) {
    const ReadResult result = ReadByte(fd_, timeout_ms);
    switch (result.status) {
        case ReadStatus::kByte:
            last_byte_at_ = std::chrono::steady_clock::now();
            decoder_.Feed(result.byte, queue_);
            return;
        case ReadStatus::kTimeout:
            decoder_.EndOfWait(queue_);
            return;
        case ReadStatus::kEnd:
            // A sequence cut off by the end still becomes keys, which NextKey hands out before it
            // reports the end.
            decoder_.EndOfWait(queue_);
            ended_ = true;
            return;
    }
}

bool ConsoleInput::KeyWaiting() {
    if (!terminal_) return false;
    if (!ended_) {
        for (;;) {
            const ReadResult result = ReadByte(fd_, 0);
            if (result.status == ReadStatus::kTimeout) break;
            if (result.status == ReadStatus::kEnd) {
                decoder_.EndOfWait(queue_);
                ended_ = true;
                break;
            }
            last_byte_at_ = std::chrono::steady_clock::now();
            decoder_.Feed(result.byte, queue_);
        }
        while (decoder_.Pending() && !ended_) Pull(RemainingEscapeWait_ms());
    }
    return !queue_.empty();
}

std::optional<int> ConsoleInput::NextKey() {
    if (!terminal_) {
        if (ended_) return std::nullopt;
        const ReadResult result = ReadByte(fd_, -1);
        if (result.status != ReadStatus::kByte) {
            ended_ = true;
            return std::nullopt;
        }
        return result.byte;
    }
    // One Pull may add nothing, as in the middle of a sequence, so the queue is tested again after
    // each.
    while (queue_.empty()) {
        if (ended_) return std::nullopt;
        Pull(decoder_.Pending() ? RemainingEscapeWait_ms() : -1);
    }
    const int code = queue_.front();
    queue_.pop_front();
    return code;
}

std::optional<std::string> ConsoleInput::ReadStreamLine() {
    std::string line = std::move(carried_);
    carried_.clear();
    line_unended_ = false;
    while (!ended_) {
        if (line.size() >= kMaxStreamLineBytes) {
            // A full piece ending in "12 345" goes out up to "12 " and "345" opens the next one.
            // With no blank, or with the blank already last, the piece goes out whole.
            const std::size_t blank = line.find_last_of(" \t\r\v\f");
            if (blank != std::string::npos && blank + 1 < line.size()) {
                carried_ = line.substr(blank + 1);
                line.resize(blank + 1);
            }
            line_unended_ = true;
            return line;
        }
        const ReadResult result = ReadByte(fd_, -1);
        if (result.status != ReadStatus::kByte) {
            ended_ = true;
            break;
        }
        line.push_back(static_cast<char>(result.byte));
        if (result.byte == '\n') return line;
    }
    if (line.empty()) return std::nullopt;
    return line;
}

void ConsoleInput::SkipRestOfStreamLine() {
    // Without this test, a line that was given whole would cost the caller the line after it.
    if (!line_unended_) return;
    line_unended_ = false;
    carried_.clear();  // a piece of the same line: it holds no line end
    while (!ended_) {
        const ReadResult result = ReadByte(fd_, -1);
        if (result.status != ReadStatus::kByte) {
            ended_ = true;
            return;
        }
        if (result.byte == '\n') return;
    }
}

std::optional<CursorReport> ConsoleInput::AwaitCursorReport(int timeout_ms) {
    decoder_.ExpectCursorReport(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (std::optional<CursorReport> report = decoder_.TakeCursorReport()) return report;
        if (ended_) return std::nullopt;
        // A sequence already begun gets its short wait even past the deadline, so that half an
        // answer is not left in the decoder.
        if (decoder_.Pending()) {
            Pull(RemainingEscapeWait_ms());
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;  // a late answer is still taken as one
        Pull(static_cast<int>(left.count()));
    }
}

}  // namespace dos::console
