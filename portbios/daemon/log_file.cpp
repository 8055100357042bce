/*
 * Appends stamped lines to a log file and moves that file aside when the next line would pass the
 * size bound. OpenPath sets the descriptor, the byte count and the full flag together, whether for
 * the first open, for Reopen or after a rename. Write tests the count before a line goes out, and
 * Append advances it.
 */
#include "portbios/daemon/log_file.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "portbios/base/paths.h"
#include "portbios/base/private_file.h"

namespace portbios::daemon {
namespace {

// The milliseconds are cut, not rounded: 431999 microseconds give .431.
std::string Stamp(const timeval& at) {
    tm local{};
    localtime_r(&at.tv_sec, &local);
    char text[64] = {};
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03ld",
                  static_cast<long>(at.tv_usec / 1000));
    return text;
}

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& path, std::string& error,
                                       std::size_t rotate_bytes) {
    std::unique_ptr<LogFile> log(new LogFile());
    log->rotate_bytes_ = rotate_bytes;
    log->path_ = path;
    if (path.empty() || path.front() != '/') {
        // Rotate and Reopen use the path again later, when the process may have changed folder, so
        // a relative one is fixed now.
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            error = "cannot open the log " + path +
                    ": the current folder is unknown: " + std::strerror(errno);
            return nullptr;
        }
        log->path_ = std::string(here) + "/" + path;
    }
    if (!log->OpenPath(error)) return nullptr;
    return log;
}

std::string LogFile::DefaultPath(std::string& error) {
    const std::string state = UserFolderPath(UserFolder::State);
    if (state.empty()) {
        error = "no log: neither XDG_STATE_HOME nor HOME names a folder";
        return {};
    }
    const std::string folder = state + "/portbios";
    std::string why;
    if (!MakePrivateFolder(folder, why)) {
        error = "no log: " + why;
        return {};
    }
    return folder + "/portbiosd.log";
}

bool LogFile::OpenPath(std::string& error) {
    std::string why;
    UniqueFd fd = OpenPrivateFile(path_, why);
    if (!fd.valid()) {
        error = "cannot open the log " + path_ + ": " + why;
        return false;
    }
    // Members change only once the open has succeeded, so a failure leaves the old descriptor in
    // use. The count starts from what the file already holds.
    struct stat status {};
    size_ = fstat(fd.get(), &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
    fd_ = std::move(fd);
    full_ = false;
    return true;
}

bool LogFile::Reopen(std::string& error) {
    return OpenPath(error);
}

bool LogFile::Rotate(std::string& error) {
    const std::string older = path_ + ".1";
    if (rename(path_.c_str(), older.c_str()) != 0) {
        error = "cannot move the log to " + older + ": " + std::strerror(errno);
        return false;
    }
    // The rename leaves fd_ on the moved file, so if this open fails, Write's last line goes
    // there.
    return OpenPath(error);
}

timeval LogFile::Now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

void LogFile::Write(std::string_view text) {
    Write(text, Now());
}

void LogFile::Write(std::string_view text, const timeval& said_at) {
    if (full_) return;
    const std::string head = Stamp(said_at) + " portbiosd[" + std::to_string(getpid()) + "]: ";
    std::string line = head;
    line += text;
    line += '\n';
    std::string error;
    // With a bound of 100 and 90 bytes written, a 10-byte line fits and an 11-byte one rotates
    // first. An empty file is not rotated, so a line longer than the bound goes in whole.
    if (size_ > 0 && size_ + line.size() > rotate_bytes_ && !Rotate(error)) {
        // Said once, past the bound by this one line: nothing more is
        // written, and nothing tried, until the log is reopened.
        Append(head + error + "; the log takes no more until it is reopened (SIGHUP)\n");
        full_ = true;
        return;
    }
    Append(line);
}

void LogFile::Append(const std::string& line) {
    // A short write resumes where it stopped; an error other than EINTR drops the rest, and only
    // bytes written are counted.
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t count = write(fd_.get(), line.data() + sent, line.size() - sent);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        sent += static_cast<std::size_t>(count);
    }
    size_ += sent;
}

}  // namespace portbios::daemon
