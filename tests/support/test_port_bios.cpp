/*
 * Serves scripted answers on a Unix-domain socket from one thread. Serve polls the wake pipe, the
 * listener and the connections; Receive gathers bytes into frames, and Respond hands decoded
 * requests to ReplyTo or PeekAt. The connection list belongs to that thread and needs no lock,
 * while the drop count has its own mutex. Requests are answered in turn, so a slow handler holds
 * up the other connections.
 */
#include "tests/support/test_port_bios.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/wire_io.h"

namespace rig {

namespace wire = portbios::wire;

TestPortBios::TestPortBios() : socket_path_(dir_.File("portbios.sock")) {
    listen_fd_ = ListenUnix(socket_path_);
    if (listen_fd_ < 0) {
        throw std::runtime_error("cannot listen on " + socket_path_ + ": " + std::strerror(errno));
    }
    if (pipe2(wake_fds_, O_CLOEXEC) != 0) {
        // The destructor does not run when a constructor throws, so the listener is closed by
        // hand.
        close(listen_fd_);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // The thread starts last because Serve uses both descriptors at once.
    thread_ = std::thread([this] { Serve(); });
}

TestPortBios::~TestPortBios() {
    char stop = 1;
    // The byte makes the pipe readable and ends Serve's loop. Joining before the closes keeps the
    // thread from polling a closed descriptor.
    ssize_t ignored = write(wake_fds_[1], &stop, 1);
    (void)ignored;
    thread_.join();
    close(listen_fd_);
    close(wake_fds_[0]);
    close(wake_fds_[1]);
    unlink(socket_path_.c_str());
}

int TestPortBios::DroppedConnections() const {
    std::lock_guard lock(dropped_mutex_);
    return dropped_;
}

void TestPortBios::Serve() {
    std::vector<Connection> connections;
    while (true) {
        // Rebuilt on each pass, so that fds[i] belongs to connections[i - 2] after the two fixed
        // entries.
        std::vector<pollfd> fds{{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // The newcomer has no entry in fds yet; it goes at the end, which leaves the index
            // pairing intact, and is first polled on the next pass.
            if (fd >= 0) connections.push_back({fd, {}});
        }
        // Walk backwards so that dropping a connection keeps the indexes of
        // those still to be looked at.
        for (std::size_t i = fds.size(); i-- > 2;) {
            if (fds[i].revents == 0) continue;
            Connection& connection = connections[i - 2];
            if (!Receive(connection)) {
                close(connection.fd);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i - 2));
            }
        }
    }
    for (const Connection& c : connections) close(c.fd);
}

bool TestPortBios::Receive(Connection& connection) {
    std::uint8_t chunk[4096];
    // Without MSG_DONTWAIT a wakeup with nothing to read would block the whole server.
    ssize_t n = recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;  // the program went away
    connection.pending.Append({chunk, static_cast<std::size_t>(n)});
    while (true) {
        // One read may bring several frames or part of one: complete frames are answered in order,
        // and the rest waits in pending for more bytes.
        const wire::FrameBuffer::State got = connection.pending.Check();
        if (got == wire::FrameBuffer::State::NeedMore) return true;
        std::optional<std::vector<std::uint8_t>> answer;
        if (got == wire::FrameBuffer::State::Ready) {
            const wire::ReceivedFrame frame = connection.pending.Take();
            answer = Respond(frame.header, frame.payload);
        }
        // Reached when the buffer is neither Ready nor short of bytes, or when Respond refuses the
        // frame. Only these drops are counted; a peer that hangs up or a failed send is not.
        if (!answer) {
            std::lock_guard lock(dropped_mutex_);
            ++dropped_;
            return false;
        }
        if (!SendAll(connection.fd, *answer)) return false;
    }
}

std::optional<std::vector<std::uint8_t>> TestPortBios::Respond(
    const wire::Header& header, std::span<const std::uint8_t> payload) {
    if (header.status != wire::Status::Ok) return std::nullopt;
    if (header.kind == wire::Kind::Call) {
        std::optional<wire::CallRequest> request = wire::DecodeCallRequest(payload);
        if (!request) return std::nullopt;
        wire::CallReply reply = ReplyTo(*request);
        return wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallReply(reply));
    }
    if (header.kind == wire::Kind::Peek) {
        std::optional<wire::PeekRequest> request = wire::DecodePeekRequest(payload);
        if (!request) return std::nullopt;
        return wire::Frame(wire::Kind::Peek, wire::Status::Ok,
                           wire::EncodePeekReply(PeekAt(*request)));
    }
    return std::nullopt;
}

}  // namespace rig
