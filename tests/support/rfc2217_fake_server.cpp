/*
 * Runs two loopback TCP servers for the tests, each taking one client at a time on a thread of its
 * own. The first decodes a client's Telnet stream, records it and answers; the test's threads
 * leave it bytes in outgoing_ and settings under mutex_, and Serve, the only code that uses the
 * client's socket, picks them up as it loops. The second only sends, as much as the connection
 * takes. Each poll lasts at most 10 ms, so stop_ and drop_ are noticed without anything to wake
 * the threads.
 */
#include "tests/support/rfc2217_fake_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "portbios/rfc2217/telnet_codec.h"
#include "tests/support/eventually.h"

namespace rig {
namespace {

namespace telnet = portbios::telnet;

constexpr std::uint8_t kComPort = telnet::option::kComPort;
constexpr int kPollMs = 10;

// A socket listening on a free loopback port; its port in `port`.
int Listen(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the fake server cannot listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

FakeRfc2217Server::FakeRfc2217Server() : answerer_(&FakeRfc2217Server::Echo) {
    // Listening comes before the thread starts: port_ is then set for Target, and a client can
    // connect as soon as the constructor returns, waiting in the backlog until Run accepts it.
    listen_fd_ = Listen(port_);
    thread_ = std::thread([this] { Run(); });
}

FakeRfc2217Server::~FakeRfc2217Server() {
    // The thread polls listen_fd_, so it must have ended before the descriptor is closed.
    stop_ = true;
    thread_.join();
    close(listen_fd_);
}

std::string FakeRfc2217Server::Target() const {
    return "rfc2217://127.0.0.1:" + std::to_string(port_);
}

std::optional<FakeRfc2217Server::Payload> FakeRfc2217Server::Echo(const Payload& message) {
    if (message.empty()) return std::nullopt;
    const std::uint8_t code = message[0];
    // RFC 2217 numbers a server's answer 100 above the client's command: {5, 1} comes back as
    // {105, 1}, while code 6 gets no answer.
    const bool answered = (code >= 1 && code <= 5) || code == 12;
    if (!answered) return std::nullopt;
    Payload answer = message;
    answer[0] = static_cast<std::uint8_t>(code + 100);
    return answer;
}

// Serve calls the answerer with mutex_ held, so it must not call back into this server's locking
// methods (Data, Messages, SendRaw and the like), which would deadlock. It must not be an empty
// function either, as calling one throws on the server's thread.
void FakeRfc2217Server::SetAnswerer(Answerer answerer) {
    std::lock_guard lock(mutex_);
    answerer_ = std::move(answerer);
}

void FakeRfc2217Server::HoldAnswers() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void FakeRfc2217Server::ReleaseAnswers() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    // Only the server's thread writes to the socket, so the kept answers are queued as one block
    // for Serve to send. With nothing kept the block is empty and sends nothing.
    outgoing_.push_back(std::move(held_));
    held_.clear();
}

void FakeRfc2217Server::RefuseComPort(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_com_port_ = refuse;
}

void FakeRfc2217Server::SendRaw(const Payload& bytes) {
    std::lock_guard lock(mutex_);
    outgoing_.push_back(bytes);
}

void FakeRfc2217Server::Drop() {
    // Just a flag: the connection is still open when this returns, and Run closes it once Serve
    // has seen the flag.
    drop_ = true;
}

FakeRfc2217Server::Payload FakeRfc2217Server::Data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::vector<FakeRfc2217Server::Payload> FakeRfc2217Server::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

int FakeRfc2217Server::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void FakeRfc2217Server::ClearRecords() {
    std::lock_guard lock(mutex_);
    data_.clear();
    messages_.clear();
}

// No lock is held around `done`, so it may call Data, Messages and Connections, which lock for
// themselves. Two such calls may see the records at different moments.
bool FakeRfc2217Server::WaitFor(const std::function<bool(const FakeRfc2217Server&)>& done,
                                int timeout_ms) const {
    return Eventually([&] { return done(*this); }, std::chrono::milliseconds(timeout_ms));
}

void FakeRfc2217Server::Run() {
    while (!stop_) {
        pollfd entry{listen_fd_, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        // The flag stays set after it has ended a connection; without this reset the next client
        // would be closed at once.
        drop_ = false;
        Serve(fd);
        close(fd);
    }
}

void FakeRfc2217Server::Serve(int fd) {
    telnet::Decoder decoder;
    decoder.SetBinary(true);
    std::vector<std::uint8_t> buffer(4096);
    std::vector<telnet::Event> events;
    // The socket does not block, so send may take only part of the bytes or none; the loop goes on
    // from `sent`, waiting up to 10 ms for room. MSG_NOSIGNAL keeps a client that has gone from
    // killing the test's process with SIGPIPE.
    auto write_all = [fd](const Payload& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                pollfd entry{fd, POLLOUT, 0};
                if (poll(&entry, 1, kPollMs) < 0) return;
                continue;
            }
            sent += static_cast<std::size_t>(n);
        }
    };
    while (!stop_ && !drop_) {
        std::vector<Payload> outgoing;
        {
            std::lock_guard lock(mutex_);
            // Swapping empties the queue under the lock and leaves the slow sending outside it.
            // Bytes queued while no client was connected go to the next one.
            outgoing.swap(outgoing_);
        }
        for (const Payload& bytes : outgoing) write_all(bytes);
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) return;
        events.clear();
        decoder.Feed(std::span(buffer.data(), static_cast<std::size_t>(got)), events);
        Payload reply;
        std::unique_lock lock(mutex_);
        for (const telnet::Event& event : events) {
            switch (event.kind) {
                case telnet::Event::Kind::Data:
                    data_.insert(data_.end(), event.bytes.begin(), event.bytes.end());
                    break;
                case telnet::Event::Kind::Negotiation:
                    // WILL is answered with DO or DONT, and DO with WILL or WONT; a WONT or DONT
                    // gets no answer. Binary is agreed to in both directions, the COM port option
                    // only when the client offers it.
                    if (event.verb == telnet::Verb::Will) {
                        const bool agree = event.option == telnet::option::kBinary ||
                                           (event.option == kComPort && !refuse_com_port_);
                        telnet::AppendNegotiation(agree ? telnet::Verb::Do : telnet::Verb::Dont,
                                                  event.option, reply);
                    } else if (event.verb == telnet::Verb::Do) {
                        const bool agree = event.option == telnet::option::kBinary;
                        telnet::AppendNegotiation(agree ? telnet::Verb::Will : telnet::Verb::Wont,
                                                  event.option, reply);
                    }
                    break;
                case telnet::Event::Kind::Subnegotiation:
                    if (event.option != kComPort) break;
                    // Recorded before the answerer is asked, so a message that is ignored, or sent
                    // although the option was refused, still shows in Messages.
                    messages_.push_back(event.bytes);
                    if (std::optional<Payload> answer = answerer_(event.bytes)) {
                        telnet::AppendSubnegotiation(kComPort, *answer, holding_ ? held_ : reply);
                    }
                    break;
                case telnet::Event::Kind::Command:
                    break;
            }
        }
        changed_.notify_all();
        // The reply is sent without the lock, as a client slow to read would otherwise hold up
        // each test call that needs mutex_.
        lock.unlock();
        write_all(reply);
    }
}

FloodingServer::FloodingServer(Payload opening, Payload pattern)
    : opening_(std::move(opening)), pattern_(std::move(pattern)) {
    listen_fd_ = Listen(port_);
    thread_ = std::thread([this] { Run(); });
}

FloodingServer::~FloodingServer() {
    Stop();
    close(listen_fd_);
}

void FloodingServer::Stop() {
    // Safe to repeat: the destructor calls Stop again, and joinable is false by then.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string FloodingServer::Target() const {
    return "rfc2217://127.0.0.1:" + std::to_string(port_);
}

// The block holds whole patterns, so its end runs on into its start without a break: 3 bytes give
// 87382 copies, 262146 bytes. The pattern must not be empty, or the block would never fill.
void FloodingServer::Run() {
    // The pattern many times over, so that each send moves a good block.
    Payload block;
    while (block.size() < 262144) block.insert(block.end(), pattern_.begin(), pattern_.end());
    while (!stop_) {
        pollfd entry{listen_fd_, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        ++connections_;
        const int buffer_bytes = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
        const Payload* sending = &opening_;
        std::size_t sent = 0;
        while (!stop_) {
            // Reached after the opening, then after each full block, which starts over. An empty
            // opening goes straight to the block.
            if (sent == sending->size()) {
                sending = &block;
                sent = 0;
            }
            const ssize_t n =
                send(fd, sending->data() + sent, sending->size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            // A full send buffer or an interrupted call only means waiting for room; another error
            // ends this connection, and Run accepts the next.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, kPollMs);
            if ((out.revents & (POLLERR | POLLHUP)) != 0) break;
        }
        close(fd);
    }
}

}  // namespace rig
