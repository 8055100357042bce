// A port BIOS whose answers the test sets, served in process on a socket of
// its own, for dialogue tests.
//
// It speaks the protocol of the real daemon on a temporary socket
// (SocketPath(), for PORTBIOS_SOCKET) from a thread of its own, serving any
// number of connections, and answers and records calls and peeks as
// scripted_port_bios.h says. A frame that does not decode, or of a kind this
// server does not serve, drops its connection. Every method may be called
// from any thread; the destructor stops the server and removes its socket.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/scripted_port_bios.h"
#include "tests/support/temp_dir.h"

namespace rig {

class TestPortBios final : public ScriptedPortBios {
public:
    TestPortBios();  // throws std::runtime_error when it cannot listen
    ~TestPortBios();
    TestPortBios(const TestPortBios&) = delete;
    TestPortBios& operator=(const TestPortBios&) = delete;

    const std::string& SocketPath() const { return socket_path_; }
    int DroppedConnections() const;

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

    TempDir dir_;
    std::string socket_path_;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};  // a pipe that tells the thread to stop

    mutable std::mutex dropped_mutex_;
    int dropped_ = 0;

    std::thread thread_;
};

}  // namespace rig
