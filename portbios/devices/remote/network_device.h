// A channel carried by a port on a device server, over Telnet with the COM
// Port Control option (RFC 2217).
//
// The device keeps one TCP connection to the server, made without blocking
// and waited on by the daemon (Watch/OnReady) like a client. What the channel
// sends goes out as Telnet data, IAC doubled; what arrives is handed to the
// channel as it comes, so nothing waits for a program to ask. Line settings,
// DTR, RTS, break and flow control go out as the option's commands, and the
// operation waits (bounded) for the server's answer: the server answers each
// with the value it now holds, and one that answers another value, or does
// not answer, has refused, so the call fails and the channel's model stays as
// it was. The server's line-state and modem-state reports become the
// channel's latched errors, breaks and modem inputs.
//
// A connection that drops, cannot be made, or stops answering is a fault of
// the channel: it is logged with the server's address, every call on the
// channel fails until it is back, and the next call after a back-off (which
// grows while the server stays away) connects again and puts the server's
// port back to the channel's settings. What had been written to the old
// connection is never written again.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "portbios/base/unique_fd.h"
#include "portbios/rfc2217/messages.h"
#include "portbios/rfc2217/telnet_codec.h"
#include "portbios/rfc2217/telnet_options.h"
#include "portbios/serial/device.h"

namespace portbios {

// Where a device server's port is: rfc2217://host:port, the host a name, an
// IPv4 address or an IPv6 address in brackets.
struct NetworkTarget {
    std::string host;
    std::string service;  // the TCP port, as given
};
std::optional<NetworkTarget> ParseNetworkTarget(const std::string& target);

struct NetworkTiming {
    int connect_timeout_ms = 3000;  // a call waits this long for a connection
    int answer_timeout_ms = 1000;   // and this long for the server's answer
    int first_backoff_ms = 500;     // before the first reconnection
    int max_backoff_ms = 8000;      // doubling up to this
};

class NetworkDevice final : public ChannelDevice {
public:
    // Resolves the host and starts connecting; throws std::runtime_error
    // naming the target when it is malformed or the host cannot be found.
    // `port` is the channel's port number, for the log.
    NetworkDevice(const std::string& target, std::uint16_t port, DeviceClient& client,
                  NetworkTiming timing = {});
    ~NetworkDevice() override;
    NetworkDevice(const NetworkDevice&) = delete;
    NetworkDevice& operator=(const NetworkDevice&) = delete;

    bool ApplySettings(const LineSettings& settings) override;
    bool SetOutputs(ModemOutputs outputs) override;
    bool SetBreak(bool on) override;
    bool SetLoopback(bool on) override;
    ModemInputs Inputs() const override { return inputs_; }
    bool Sending() const override;
    void TransmitReady() override;
    std::optional<FdWatch> Watch() const override;
    void OnReady(TimePoint now) override;
    bool ApplyFlow(const FlowControl& flow) override;
    std::size_t TransmitBacklog() const override;
    bool Usable(TimePoint now) override;
    // While connecting: when to give up.
    std::optional<TimePoint> NextDeadline() const override;
    void Advance(TimePoint now) override;
    void PurgeReceive() override;
    void PurgeTransmit() override;
    void HoldReceive(bool hold) override;

    bool connected() const { return state_ == State::Up; }

private:
    enum class State : std::uint8_t { Down, Connecting, Negotiating, Up };
    // The answers a command waits for, one slot per kind.
    enum class Answer : std::uint8_t {
        BaudRate,
        DataSize,
        Parity,
        StopSize,
        OutboundFlow,
        Break,
        Dtr,
        Rts,
        InboundFlow,
        Purge,
    };
    static constexpr std::size_t kAnswerKinds = 10;
    struct AnswerSlot {
        unsigned outstanding = 0;  // sent, not yet answered
        std::uint32_t value = 0;   // the last answer
    };

    void StartConnect(TimePoint now);
    bool TryNextAddress();
    void FinishConnect();
    void Fault(const std::string& reason);
    void Log(const std::string& what) const;

    // Moves bytes both ways without blocking; false once the connection is
    // gone.
    bool Service(TimePoint now);
    bool ReadAvailable(TimePoint now);
    void Flush();
    void PumpTransmit();
    // What arrived at `now`.
    void Handle(const telnet::Event& event, TimePoint now);
    void HandleMessage(const rfc2217::ServerMessage& message, TimePoint now);
    void ModemStateReported(std::uint8_t state, TimePoint now);
    void Negotiated();

    void Send(const std::vector<std::uint8_t>& payload);
    void Ask(const std::vector<std::uint8_t>& payload, Answer answer);
    // Waits, bounded, until every answer in `answers` has come; false when
    // one did not or the connection went.
    bool Await(std::initializer_list<Answer> answers);
    // Serves the connection until `done` or the time-out; `done`'s value.
    template <typename Done>
    bool ServeUntil(Done done, int timeout_ms);
    AnswerSlot& slot(Answer answer) { return answers_[static_cast<std::size_t>(answer)]; }

    // Puts the server's port to what the channel last set, without waiting.
    void PushState();
    bool SendSettings(const LineSettings& settings);
    bool SettingsAnswered(const LineSettings& settings);
    bool SendFlow(const rfc2217::FlowModes& modes);

    std::string target_;
    std::uint16_t port_ = 0;
    DeviceClient& client_;
    NetworkTiming timing_;
    std::vector<std::vector<std::uint8_t>> addresses_;  // sockaddr bytes, as resolved

    State state_ = State::Down;
    UniqueFd fd_;
    std::size_t address_index_ = 0;
    TimePoint connect_deadline_{};
    TimePoint retry_at_{};
    int backoff_ms_ = 0;
    bool ever_up_ = false;
    unsigned generation_ = 0;  // counts connections, so a handler notices a fault

    telnet::Decoder decoder_;
    telnet::OptionTable options_;
    std::vector<std::uint8_t> out_;
    std::size_t out_sent_ = 0;
    bool transmit_ready_ = false;
    bool suspended_by_server_ = false;
    bool serving_ = false;             // inside ServeUntil: no nested pumping
    std::uint8_t pending_errors_ = 0;  // line errors waiting for the next character

    // What the channel last set, put back on every new connection.
    LineSettings settings_;
    ModemOutputs outputs_;
    bool break_on_ = false;
    rfc2217::FlowModes flow_;
    bool receive_held_ = false;

    ModemInputs inputs_;
    std::array<AnswerSlot, kAnswerKinds> answers_{};
};

// The port on a device server that `target` (rfc2217://host:port) names,
// serving `client`, the channel of `port`. Throws std::runtime_error naming
// the target when it is not of that form.
std::unique_ptr<ChannelDevice> MakeNetworkDevice(const std::string& target, std::uint16_t port,
                                                 DeviceClient& client);

}  // namespace portbios
