/*
 * Carries frames over Unix-domain stream sockets: ConnectUnix and ListenUnix open the two kinds of
 * socket, and ReceiveFrame gathers bytes from a connected one until they make a frame. The
 * descriptors returned belong to the caller, who closes them.
 */
#include "tests/support/wire_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "portbios/wire/unix_address.h"
#include "tests/support/process.h"

namespace rig {

namespace wire = portbios::wire;

std::optional<ReceivedFrame> ReceiveFrame(int fd, int timeout_ms) {
    // One deadline covers the whole frame, so a peer that sends a byte at a time cannot stretch
    // the wait: each poll gets only the time left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    wire::FrameBuffer buffer;
    while (true) {
        switch (buffer.Check()) {
            case wire::FrameBuffer::State::Ready:
                return buffer.Take();
            case wire::FrameBuffer::State::Malformed:
                return std::nullopt;
            case wire::FrameBuffer::State::NeedMore:
                break;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        std::uint8_t chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed the stream, here before a whole frame had arrived.
        if (n <= 0) return std::nullopt;
        buffer.Append({chunk, static_cast<std::size_t>(n)});
    }
}

int ConnectUnix(const std::string& path) {
    const std::optional<sockaddr_un> address = portbios::wire::UnixAddress(path);
    if (!address) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // close may overwrite errno, and the caller is promised the reason connect failed.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int ListenUnix(const std::string& path) {
    const std::optional<sockaddr_un> address = portbios::wire::UnixAddress(path);
    if (!address) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // bind creates the socket file and fails if the path already exists; closing the descriptor
    // does not remove the file.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        listen(fd, 16) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace rig
