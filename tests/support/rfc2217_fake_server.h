// An RFC 2217 device server in the test's process, on a loopback port of its
// own, for the cases a real one will not show on demand: a server that
// refuses a setting, ignores a command, refuses the option, or drops the
// connection. It runs on a thread of its own, answers every setting with the
// value asked for unless told otherwise, and records what it was sent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rig {

class FakeRfc2217Server {
public:
    using Payload = std::vector<std::uint8_t>;
    // What to answer a client's COM port message with: nullopt ignores it.
    using Answerer = std::function<std::optional<Payload>(const Payload& message)>;

    FakeRfc2217Server();
    ~FakeRfc2217Server();
    FakeRfc2217Server(const FakeRfc2217Server&) = delete;
    FakeRfc2217Server& operator=(const FakeRfc2217Server&) = delete;

    std::string Target() const;  // rfc2217://127.0.0.1:PORT
    std::uint16_t port() const { return port_; }

    // The answer each setting gets from now on; the default echoes the
    // settings and purges and ignores the rest, as the option says.
    void SetAnswerer(Answerer answerer);
    static std::optional<Payload> Echo(const Payload& message);
    // From HoldAnswers on, the answers are kept instead of sent, until
    // ReleaseAnswers sends them all, in order, and answers at once again:
    // a server that takes its time.
    void HoldAnswers();
    void ReleaseAnswers();
    // Answer DONT to the client's WILL COM-PORT-OPTION.
    void RefuseComPort(bool refuse);

    // Raw bytes to the connected client (Telnet-encoded by the caller).
    void SendRaw(const Payload& bytes);
    // Closes the current connection; the next one is accepted.
    void Drop();

    // What arrived, over every connection: the data (unescaped) and the COM
    // port messages.
    Payload Data() const;
    std::vector<Payload> Messages() const;
    int Connections() const;
    void ClearRecords();

    // Waits up to `timeout_ms` for `done` over the records; its value.
    bool WaitFor(const std::function<bool(const FakeRfc2217Server&)>& done,
                 int timeout_ms = 10000) const;

private:
    void Run();
    void Serve(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Answerer answerer_;
    bool refuse_com_port_ = false;
    bool holding_ = false;
    Payload held_;  // the answers kept, encoded
    Payload data_;
    std::vector<Payload> messages_;
    std::vector<Payload> outgoing_;
    int connections_ = 0;
    std::thread thread_;
};

// A hostile device server: it takes every connection, sends `opening` once
// and then `pattern` over and over as fast as the connection takes it, and
// never reads a byte.
class FloodingServer {
public:
    using Payload = FakeRfc2217Server::Payload;

    FloodingServer(Payload opening, Payload pattern);
    ~FloodingServer();
    FloodingServer(const FloodingServer&) = delete;
    FloodingServer& operator=(const FloodingServer&) = delete;

    std::string Target() const;  // rfc2217://127.0.0.1:PORT
    int Connections() const { return connections_; }
    // Ends the flood and the connection, and takes no more.
    void Stop();

private:
    void Run();

    Payload opening_;
    Payload pattern_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace rig
