// A channel carried by a port on a device server, over Telnet with the COM
// Port Control option (RFC 2217).
//
// The device keeps one TCP connection to the server, made without blocking
// and waited on by the daemon (Watch/OnReady) like a client; it never waits
// itself. What the channel sends goes out as Telnet data, IAC doubled; what
// arrives is handed to the channel as it comes, so nothing waits for a
// program to ask. Line settings, DTR, RTS, break and flow control go out as
// the option's commands and are Pending (device.h) until the server's answer
// arrives: the server answers each with the value it now holds, and one that
// answers another value, or does not answer within the answer time-out, has
// refused, so the change fails, the server is put back to what the channel
// holds, and the channel's model stays as it was. One change is asked at a
// time; one asked meanwhile waits its turn. The server's line-state and
// modem-state reports become the channel's latched errors, breaks and modem
// inputs.
//
// A connection that drops, cannot be made, or stops answering is a fault of
// the channel: it is logged with the server's address, every change pending
// fails, every call on the channel fails until it is back, and the next call
// after a back-off (which grows while the server stays away) connects again,
// waiting meanwhile, and puts the server's port back to the channel's
// settings. What had been written to the old connection is never written
// again.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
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
    int answer_timeout_ms = 1000;   // and a change this long for the server's answer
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

    DeviceAnswer ApplySettings(const LineSettings& settings) override;
    DeviceAnswer SetOutputs(ModemOutputs outputs) override;
    DeviceAnswer SetBreak(bool on) override;
    DeviceAnswer SetLoopback(bool on) override;
    ModemInputs Inputs() const override { return inputs_; }
    bool Sending() const override;
    void TransmitReady() override;
    std::optional<FdWatch> Watch() const override;
    void OnReady(TimePoint now) override;
    DeviceAnswer ApplyFlow(const FlowControl& flow) override;
    std::size_t TransmitBacklog() const override;
    DeviceAnswer Usable(TimePoint now) override;
    // While the connection is not up after it was lost or could not be
    // made: what went wrong last.
    std::string Fault() const override;
    // While connecting, or while a change waits for its answer: when to
    // give up.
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
    // A change of the server's port the channel asked for, in its turn.
    struct Change {
        enum class Kind : std::uint8_t { Settings, Outputs, Break, Flow };
        Kind kind = Kind::Settings;
        LineSettings settings;
        ModemOutputs outputs;
        bool on = false;  // the break
        rfc2217::FlowModes flow;
        std::optional<TimePoint> asked_until;  // asked of the server, answered by then
    };

    void StartConnect(TimePoint now);
    bool TryNextAddress();
    void FinishConnect();
    void Fault(const std::string& reason);
    void Log(const std::string& what) const;

    // Moves bytes both ways without blocking.
    void Service(TimePoint now);
    // False once the connection is gone.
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
    AnswerSlot& slot(Answer answer) { return answers_[static_cast<std::size_t>(answer)]; }

    // Puts the server's port to what the channel last set, without waiting.
    void PushState();
    void SendSettings(const LineSettings& settings);
    bool SettingsAnswered(const LineSettings& settings);
    void SendFlow(const rfc2217::FlowModes& modes);

    // The changes, in turn: queued, Pending until the server answers.
    DeviceAnswer Queue(const Change& change);
    // Asks the server for the first change waiting, unless one is asked.
    void AskNext(TimePoint now);
    // The answers the change waits for.
    static std::span<const Answer> AnswersOf(Change::Kind kind);
    // Whether every answer the asked change waits for has come.
    bool Answered(const Change& change);
    // Whether the server took the change, by its answers.
    bool Took(const Change& change);
    // Ends the asked change, taken or not, and tells the channel.
    void Finish(bool taken, TimePoint now);
    // Ends every change waiting, refused: the connection is gone.
    void FailChanges(TimePoint now);

    std::string target_;
    std::uint16_t port_ = 0;
    DeviceClient& client_;
    NetworkTiming timing_;
    std::vector<std::vector<std::uint8_t>> addresses_;  // sockaddr bytes, as resolved

    State state_ = State::Down;
    std::string last_fault_;  // what brought the connection down last
    UniqueFd fd_;
    std::size_t address_index_ = 0;
    TimePoint connect_deadline_{};
    TimePoint retry_at_{};
    int backoff_ms_ = 0;
    bool ever_up_ = false;

    telnet::Decoder decoder_;
    telnet::OptionTable options_;
    std::vector<std::uint8_t> out_;
    std::size_t out_sent_ = 0;
    bool transmit_ready_ = false;
    bool suspended_by_server_ = false;
    std::uint8_t pending_errors_ = 0;  // line errors waiting for the next character

    // What the channel last set, put back on every new connection.
    LineSettings settings_;
    ModemOutputs outputs_;
    bool break_on_ = false;
    rfc2217::FlowModes flow_;
    bool receive_held_ = false;

    ModemInputs inputs_;
    std::array<AnswerSlot, kAnswerKinds> answers_{};
    std::deque<Change> changes_;  // the first asked of the server once it is up
};

// The port on a device server that `target` (rfc2217://host:port) names,
// serving `client`, the channel of `port`. Throws std::runtime_error naming
// the target when it is not of that form.
std::unique_ptr<ChannelDevice> MakeNetworkDevice(const std::string& target, std::uint16_t port,
                                                 DeviceClient& client);

}  // namespace portbios
