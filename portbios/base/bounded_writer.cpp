#include "portbios/base/bounded_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace portbios {

BoundedWriter::BoundedWriter(UniqueFd fd, std::size_t buffer_bytes, DroppedNotice notice,
                             StopHandler on_stop)
    : buffer_bytes_(buffer_bytes), notice_(std::move(notice)), on_stop_(std::move(on_stop)) {
    Take(std::move(fd));
}

void BoundedWriter::Take(UniqueFd fd) {
    fd_ = std::move(fd);
    struct stat status {};
    const bool known = fstat(fd_.get(), &status) == 0;
    sink_ = known && S_ISREG(status.st_mode)    ? Sink::RegularFile
            : known && S_ISSOCK(status.st_mode) ? Sink::Socket
                                                : Sink::Stream;
    if (sink_ == Sink::Stream) {
        const int flags = fcntl(fd_.get(), F_GETFL);
        if (flags >= 0) fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    }
    stopped_ = false;
    Flush();
}

void BoundedWriter::Write(std::string_view line) {
    if (stopped_) return;
    const std::size_t length = line.size() + 1;
    if (dropped_ > 0) {
        const std::string notice = notice_(dropped_) + '\n';
        if (pending_.size() + notice.size() + length > buffer_bytes_) {
            ++dropped_;
            return;
        }
        pending_ += notice;
        dropped_ = 0;
    } else if (pending_.size() + length > buffer_bytes_) {
        ++dropped_;
        return;
    }
    pending_ += line;
    pending_ += '\n';
    Flush();
}

int BoundedWriter::WaitingFd() const {
    return stopped_ || pending_.empty() ? -1 : fd_.get();
}

void BoundedWriter::OnReady() {
    Flush();
}

void BoundedWriter::Finish(int limit_ms) {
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

void BoundedWriter::Flush() {
    while (!stopped_ && !pending_.empty()) {
        const ssize_t count =
            sink_ == Sink::Socket
                ? send(fd_.get(), pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                : write(fd_.get(), pending_.data(), pending_.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;  // the owner waits on WaitingFd
        if (count < 0) {
            Stop(std::strerror(errno));
            return;
        }
        const auto written = static_cast<std::size_t>(count);
        if (sink_ == Sink::RegularFile && written < pending_.size()) {
            // A file takes less only when it cannot take more (a full disk,
            // a size limit).
            if (CutBackToWholeLine(written)) Stop("the file takes no more (is the disk full?)");
            return;
        }
        pending_.erase(0, written);
        // Caught up after a loss: the reader hears of it now, not only
        // with the next line.
        if (pending_.empty() && dropped_ > 0) {
            pending_ = notice_(dropped_) + '\n';
            dropped_ = 0;
        }
    }
}

// What went out of an unfinished line is cut away again, so that the file
// ends on a whole line; false when it cannot be (the writer has stopped).
bool BoundedWriter::CutBackToWholeLine(std::size_t written) {
    struct stat status {};
    if (written == 0 || fstat(fd_.get(), &status) != 0) return true;
    const std::size_t last_end = pending_.rfind('\n', written - 1);
    const off_t whole = last_end == std::string::npos ? 0 : static_cast<off_t>(last_end + 1);
    if (ftruncate(fd_.get(), status.st_size - (static_cast<off_t>(written) - whole)) != 0) {
        Stop(std::string("it cannot be cut back to a whole line: ") + std::strerror(errno));
        return false;
    }
    return true;
}

void BoundedWriter::Stop(const std::string& reason) {
    // Stopped before the owner hears of it: what the owner says meanwhile
    // (through this writer, perhaps) is not written here.
    stopped_ = true;
    pending_.clear();
    if (on_stop_) on_stop_(reason);
}

UniqueFd OwnWriterOnto(int fd, std::string& error) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = std::strerror(errno);
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode) && !S_ISSOCK(status.st_mode)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        UniqueFd own(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (own.valid()) return own;
    }
    UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!copy.valid()) error = std::strerror(errno);
    return copy;
}

}  // namespace portbios
