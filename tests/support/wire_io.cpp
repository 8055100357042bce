#include "tests/support/wire_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/support/process.h"

namespace rig {

namespace wire = portbios::wire;

Extract ExtractFrame(std::vector<std::uint8_t>& buffer, ReceivedFrame& frame) {
    if (buffer.size() < wire::kHeaderBytes) return Extract::NeedMore;
    std::optional<wire::Header> header = wire::DecodeHeader(buffer);
    if (!header) return Extract::Malformed;
    std::size_t total = wire::kHeaderBytes + header->length;
    if (buffer.size() < total) return Extract::NeedMore;
    frame.header = *header;
    frame.payload.assign(buffer.begin() + wire::kHeaderBytes,
                         buffer.begin() + static_cast<std::ptrdiff_t>(total));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
    return Extract::Frame;
}

bool SendAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<ReceivedFrame> ReceiveFrame(int fd, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::uint8_t> buffer;
    while (true) {
        ReceivedFrame frame;
        switch (ExtractFrame(buffer, frame)) {
            case Extract::Frame:
                return frame;
            case Extract::Malformed:
                return std::nullopt;
            case Extract::NeedMore:
                break;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        std::uint8_t chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer.insert(buffer.end(), chunk, chunk + n);
    }
}

namespace {

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

int ConnectUnix(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int ListenUnix(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace rig
