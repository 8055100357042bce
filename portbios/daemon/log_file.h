// The daemon's log (portbiosd --log FILE): its messages (log.h), one line
// each with the time and the daemon's pid:
//
//     2025-03-01 14:02:07.431 portbiosd[4711]: ready on /run/user/1000/portbiosd.sock
//
// A detached daemon keeps it in $XDG_STATE_HOME/portbios/portbiosd.log
// (else ~/.local/state/portbios/portbiosd.log) unless told otherwise; the
// folder is made with mode 0700 and the file by the rules of a private file
// (private_file.h). The log is bounded: once it would grow past
// kLogRotateBytes it is renamed to FILE.1 (the one before that goes) and a
// new FILE started, so at most twice that is kept. When it cannot be renamed
// (another user's FILE.1 in a shared sticky folder, a folder of that name),
// the log says so in a last line and takes no more: it never grows past its
// bound, and the rename is not tried line after line. A log rotation that
// moved or removed the file is followed on SIGHUP (Reopen), which also tries
// the rename again.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "portbios/base/unique_fd.h"

namespace portbios::daemon {

// The log says a few lines for each start, stop and fault: a mebibyte holds
// months of them, and is small enough to read whole.
inline constexpr std::size_t kLogRotateBytes = 1024 * 1024;

class LogFile {
public:
    // The log appended to `path`, made absolute from the current folder;
    // nullptr with the reason in `error`.
    static std::unique_ptr<LogFile> Open(const std::string& path, std::string& error,
                                         std::size_t rotate_bytes = kLogRotateBytes);

    // Where a detached daemon logs when it is not told: the folder made
    // here. Empty, with the reason in `error`, when there is none to be had.
    static std::string DefaultPath(std::string& error);

    // One line, stamped; a write that fails loses the line, never the
    // daemon's time (the file is a regular one). So does a line past the
    // bound of a log that cannot be rotated.
    void Write(std::string_view text);
    // The same for a line said at `said_at` (Now), written later.
    void Write(std::string_view text, const timeval& said_at);
    static timeval Now();

    // Opens the path again; false, with the reason in `error`, when it
    // cannot (the log goes on where it was).
    bool Reopen(std::string& error);

    const std::string& path() const { return path_; }

private:
    LogFile() = default;
    bool OpenPath(std::string& error);
    bool Rotate(std::string& error);
    void Append(const std::string& line);

    std::string path_;
    UniqueFd fd_;
    std::size_t size_ = 0;  // of the file now, as far as this daemon wrote it
    std::size_t rotate_bytes_ = kLogRotateBytes;
    bool full_ = false;  // at its bound and not rotated: it takes no more until Reopen
};

}  // namespace portbios::daemon
