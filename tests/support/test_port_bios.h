// A port BIOS whose answers the test sets, served in process on a socket of
// its own, for dialogue tests.
//
// It speaks the protocol of the real daemon on a temporary socket
// (SocketPath(), for PORTBIOS_SOCKET) from a thread of its own, serving any
// number of connections. Each Call is recorded whole (registers, program
// name, windows) and answered, in this order of preference: the next of the
// replies queued with QueueReply; the handler set with Answer or
// AnswerRegisters; else the registers as they came, as a port BIOS that does
// nothing would. A Peek is answered from the memory set with SetMemory;
// bytes never set read 0xFF. A frame that does not decode, or of a kind this
// server does not serve, drops its connection. Every method may be called
// from any thread; the destructor stops the server and removes its socket.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/temp_dir.h"

namespace rig {

class TestPortBios {
public:
    using ReplyHandler =
        std::function<portbios::wire::CallReply(const portbios::wire::CallRequest&)>;
    using RegistersHandler =
        std::function<portbios::wire::CpuRegisters(const portbios::wire::CallRequest&)>;

    TestPortBios();  // throws std::runtime_error when it cannot listen
    ~TestPortBios();
    TestPortBios(const TestPortBios&) = delete;
    TestPortBios& operator=(const TestPortBios&) = delete;

    const std::string& SocketPath() const { return socket_path_; }

    void Answer(ReplyHandler handler);
    void AnswerRegisters(RegistersHandler handler);
    void QueueReply(portbios::wire::CpuRegisters regs);
    void SetMemory(std::uint32_t linear, const std::vector<std::uint8_t>& bytes);

    std::vector<portbios::wire::CallRequest> Calls() const;
    std::vector<portbios::wire::PeekRequest> Peeks() const;
    int DroppedConnections() const;

    // True once `count` calls have arrived, waiting up to `timeout_ms`.
    bool WaitForCalls(std::size_t count, int timeout_ms) const;

private:
    struct Connection {
        int fd = -1;
        portbios::wire::FrameBuffer pending;
    };

    void Serve();
    // False when the connection is to be dropped.
    bool Receive(Connection& connection);
    std::optional<std::vector<std::uint8_t>> Respond(const portbios::wire::Header& header,
                                                     std::span<const std::uint8_t> payload);
    portbios::wire::CallReply ReplyTo(const portbios::wire::CallRequest& request);

    TempDir dir_;
    std::string socket_path_;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};  // a pipe that tells the thread to stop

    mutable std::mutex mutex_;
    mutable std::condition_variable calls_changed_;
    ReplyHandler handler_;
    std::deque<portbios::wire::CpuRegisters> queued_;
    std::map<std::uint32_t, std::uint8_t> memory_;
    std::vector<portbios::wire::CallRequest> calls_;
    std::vector<portbios::wire::PeekRequest> peeks_;
    int dropped_ = 0;

    std::thread thread_;
};

}  // namespace rig
