#include "portbios/trace/trace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "portbios/base/log.h"
#include "portbios/base/private_file.h"
#include "portbios/loop/event_loop.h"

namespace portbios {
namespace {

std::string Refused(const std::string& path, const std::string& why) {
    return "cannot open the trace " + path + ": " + why;
}

// The file at `path`, by the rules of Open.
UniqueFd OpenTraceFile(const std::string& path, std::string& error) {
    std::string why;
    UniqueFd fd = OpenPrivateFile(path, why);
    if (!fd.valid()) error = Refused(path, why);
    return fd;
}

}  // namespace

std::unique_ptr<Trace> Trace::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        UniqueFd fd(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        if (!fd.valid()) {
            error = Refused("on standard output", std::strerror(errno));
            return nullptr;
        }
        return std::make_unique<Trace>(std::move(fd));
    }
    // The daemon leaves this directory when it detaches; the path is to
    // mean the same file when the trace is opened again.
    std::string absolute = path;
    if (absolute.front() != '/') {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            error = Refused(path,
                            std::string("the current folder is unknown: ") + std::strerror(errno));
            return nullptr;
        }
        absolute = std::string(here) + "/" + path;
    }
    UniqueFd fd = OpenTraceFile(absolute, error);
    if (!fd.valid()) return nullptr;
    auto trace = std::make_unique<Trace>(std::move(fd));
    trace->path_ = std::move(absolute);
    return trace;
}

Trace::Trace(UniqueFd fd, std::size_t buffer_bytes) : buffer_bytes_(buffer_bytes) {
    Take(std::move(fd));
}

Trace::~Trace() {
    Detach();
}

void Trace::Attach(EventLoop& loop) {
    Detach();
    loop_ = &loop;
    Watch();
}

void Trace::Detach() {
    Unwatch();
    loop_ = nullptr;
}

void Trace::Watch() {
    const bool waiting = loop_ != nullptr && !stopped_ && !pending_.empty();
    if (!waiting) {
        Unwatch();
        return;
    }
    if (watched_fd_ >= 0) return;
    watched_fd_ = fd_.get();
    loop_->Add(watched_fd_, {.read = false, .write = true},
               [this](IoReady, TimePoint) { Flush(); });
}

void Trace::Unwatch() {
    if (watched_fd_ < 0) return;
    loop_->Remove(watched_fd_);
    watched_fd_ = -1;
}

void Trace::Take(UniqueFd fd) {
    Unwatch();
    fd_ = std::move(fd);
    struct stat status {};
    regular_file_ = fstat(fd_.get(), &status) == 0 && S_ISREG(status.st_mode);
    if (!regular_file_) {
        const int flags = fcntl(fd_.get(), F_GETFL);
        if (flags >= 0) fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    }
}

bool Trace::Reopen(std::string& error) {
    if (path_.empty()) return true;
    UniqueFd fd = OpenTraceFile(path_, error);
    if (!fd.valid()) return false;
    Take(std::move(fd));
    stopped_ = false;
    Flush();
    return true;
}

void Trace::Session(std::string_view type, std::int64_t pid, std::string_view socket) {
    Write(SessionRecord(type, pid, socket, StampOf(std::chrono::steady_clock::now())));
}

void Trace::Finish(int limit_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!stopped_ && !pending_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{.fd = fd_.get(), .events = POLLOUT, .revents = 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        Flush();
    }
}

void Trace::Write(std::string line) {
    if (stopped_) return;
    line += '\n';
    if (dropped_ > 0) {
        std::string notice =
            DroppedRecord(dropped_, StampOf(std::chrono::steady_clock::now())) + '\n';
        if (pending_.size() + notice.size() + line.size() > buffer_bytes_) {
            ++dropped_;
            return;
        }
        pending_ += notice;
        dropped_ = 0;
    } else if (pending_.size() + line.size() > buffer_bytes_) {
        ++dropped_;
        return;
    }
    pending_ += line;
    Flush();
}

void Trace::Flush() {
    Drain();
    Watch();
}

void Trace::Drain() {
    while (!stopped_ && !pending_.empty()) {
        const ssize_t count = write(fd_.get(), pending_.data(), pending_.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the loop waits
        if (count < 0) {
            Stop(std::strerror(errno));
            return;
        }
        if (regular_file_ && static_cast<std::size_t>(count) < pending_.size()) {
            // A file takes less only when it cannot take more (a full disk,
            // a size limit): what went out of an unfinished record is cut
            // away again, so that the file ends on a whole line.
            struct stat status {};
            if (fstat(fd_.get(), &status) == 0) {
                const std::size_t last_end =
                    pending_.rfind('\n', static_cast<std::size_t>(count) - 1);
                const off_t whole =
                    last_end == std::string::npos ? 0 : static_cast<off_t>(last_end + 1);
                if (ftruncate(fd_.get(), status.st_size - (static_cast<off_t>(count) - whole)) !=
                    0) {
                    Stop(std::string("it cannot be cut back to a whole line: ") +
                         std::strerror(errno));
                    return;
                }
            }
            Stop("the file takes no more (is the disk full?)");
            return;
        }
        pending_.erase(0, static_cast<std::size_t>(count));
    }
}

void Trace::Stop(const std::string& reason) {
    Log("the trace stops here: %s", reason.c_str());
    stopped_ = true;
    pending_.clear();
    Unwatch();
}

}  // namespace portbios
