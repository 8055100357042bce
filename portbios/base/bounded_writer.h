// Lines written to a descriptor without ever waiting on it: the daemon's
// trace, and its log on standard error.
//
// Lines wait in a bounded buffer and go out as the descriptor takes them:
// at once to a regular file, and to a pipe, a terminal or a socket whenever
// it can take more, the daemon waiting on the descriptor beside its other
// ones (WaitingFd, OnReady). A reader that does not keep up (a pipe nobody
// reads, a terminal paused with Ctrl-S) costs lines, never the daemon's
// time: once the buffer is full, lines are dropped and counted, and the
// writer says how many (its owner's notice) as soon as it has room again,
// before the next line or once what waited has gone.
//
// Every line is written whole or not at all: a regular file that cannot
// take a whole line (a full disk) is cut back to the end of the last whole
// one, and the writer stops there, telling its owner why. A reader (tail -f,
// jq) so never sees half a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "portbios/base/unique_fd.h"

namespace portbios {

class BoundedWriter {
public:
    // The line that says `dropped` lines were lost, without its line feed.
    using DroppedNotice = std::function<std::string(std::uint64_t dropped)>;
    // The writer has stopped for `reason`; it writes nothing more until it
    // is given a descriptor again (Take).
    using StopHandler = std::function<void(const std::string& reason)>;

    // Writes to `fd`, which it takes, holding at most `buffer_bytes` for its
    // reader. A descriptor that is neither a regular file nor a socket is
    // made non-blocking: it should be the writer's own (OwnWriterOnto).
    BoundedWriter(UniqueFd fd, std::size_t buffer_bytes, DroppedNotice notice,
                  StopHandler on_stop = {});
    BoundedWriter(const BoundedWriter&) = delete;
    BoundedWriter& operator=(const BoundedWriter&) = delete;

    // `line` and a line feed, whole or not at all.
    void Write(std::string_view line);

    // Goes on in `fd` with what still waits; a writer that had stopped
    // resumes there.
    void Take(UniqueFd fd);

    // The descriptor to wait on, for its taking more, while lines wait for
    // the reader; -1 while none waits (or the writer has stopped).
    int WaitingFd() const;
    // The descriptor can take more: as much as it takes goes out.
    void OnReady();
    // Before the process ends: what still waits gets up to `limit_ms` to go.
    void Finish(int limit_ms);

    std::uint64_t dropped() const { return dropped_; }
    std::size_t waiting() const { return pending_.size(); }
    bool stopped() const { return stopped_; }

private:
    enum class Sink { RegularFile, Socket, Stream };

    void Flush();
    void Stop(const std::string& reason);
    bool CutBackToWholeLine(std::size_t written);

    UniqueFd fd_;
    Sink sink_ = Sink::Stream;
    std::size_t buffer_bytes_ = 0;
    DroppedNotice notice_;
    StopHandler on_stop_;
    std::string pending_;  // whole lines, the first perhaps partly written
    std::uint64_t dropped_ = 0;
    bool stopped_ = false;
};

// A descriptor of this process's own onto what `fd` writes to (standard
// output or error), for a BoundedWriter. A pipe or a terminal is opened anew
// (through /proc), non-blocking: the flag then holds for this descriptor
// alone, not for the programs that share the terminal or the pipe and
// expect their writes to wait. A regular file or a socket is duplicated.
// Where it cannot be opened anew, a duplicate. Invalid, with the reason in
// `error`, when `fd` is not open.
UniqueFd OwnWriterOnto(int fd, std::string& error);

}  // namespace portbios
