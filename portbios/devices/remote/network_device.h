// A channel carried by a port on a device server, over Telnet with the COM
// Port Control option (RFC 2217).
//
// The device keeps one TCP connection to the server, made without blocking,
// its socket and its time limits in the daemon's event loop like a
// client's; it never waits itself. What the channel sends goes out as Telnet data, IAC doubled;
// what arrives is handed to the channel as it comes, so nothing waits for a program to ask, a
// bounded amount each time the daemon finds the socket readable, so that a server that floods the
// connection holds up no one else. Line settings, DTR, RTS, break and the transmit flow mode go out
// as the option's commands and are Pending (device.h) until the server's answer arrives: the server
// answers each with the value it now holds. A setting answered with another value, or left
// unanswered within the answer time-out, is refused (that setting alone: the others are judged by
// their answers), so the change fails, everything it asked is sent back to what the channel holds,
// and the channel's model stays as it was. One change is asked at a time; one asked meanwhile waits
// its turn. Receive flow is the channel's own (its XON and XOFF go out as data, its DTR and RTS
// drop as lines): the server is never asked for an inbound mode. The server's line-state and
// modem-state reports become the channel's latched errors, breaks and modem inputs.
//
// While the connection is not up, what the channel sets (its start, and the
// levels it sets itself) is what the server's port is to hold: done at once,
// and put on the server when the connection is made.
//
// A connection that drops, cannot be made, or stops answering is a fault of
// the channel, and so is a server that lets more than a bounded amount wait
// to be sent to it (it asks and never reads): it is logged with the server's
// address, every change pending fails, every call on the channel fails until
// it is back, and the next call after a back-off (which grows while the
// server stays away) connects again, waiting meanwhile, and puts the
// server's port back to the channel's settings. What had been written to the
// old connection is never written again.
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
#include "portbios/loop/event_loop.h"
#include "portbios/rfc2217/messages.h"
#include "portbios/rfc2217/session.h"
#include "portbios/serial/device.h"
#include "portbios/serial/port_target.h"
#include "portbios/tcp/tcp_socket.h"

namespace portbios {

struct NetworkTiming {
    int connect_timeout_ms = 3000;  // a call waits this long for a connection
    int answer_timeout_ms = 1000;   // and a change this long for the server's answer
    int first_backoff_ms = 500;     // before the first reconnection
    int max_backoff_ms = 8000;      // doubling up to this
};

class NetworkDevice final : public ChannelDevice {
public:
    // Resolves the host of `target`, a device server's port, and starts
    // connecting; throws std::runtime_error naming the target when the host
    // cannot be found. `port` is the channel's port number, for the log.
    NetworkDevice(const DeviceTarget& target, std::uint16_t port, DeviceClient& client,
                  EventLoop& loop, NetworkTiming timing = {});
    ~NetworkDevice() override;
    NetworkDevice(const NetworkDevice&) = delete;
    NetworkDevice& operator=(const NetworkDevice&) = delete;

    Outcome ApplySettings(const LineSettings& settings) override;
    Outcome SetOutputs(ModemOutputs outputs) override;
    Outcome SetBreak(bool on) override;
    Outcome SetLoopback(bool on) override;
    ModemInputs Inputs() const override { return inputs_; }
    bool Sending() const override;
    void TransmitReady() override;
    Outcome ApplyFlow(const FlowControl& flow) override;
    std::size_t TransmitBacklog() const override;
    Outcome Usable(TimePoint now) override;
    // While connecting, or while a change waits for its answer: when to
    // give up.
    std::optional<TimePoint> NextDeadline() const override;
    // What is due by `now`: giving up a connection or an answer (its timer).
    void Advance(TimePoint now);
    void PurgeReceive() override;
    void PurgeTransmit() override;
    void HoldReceive(bool hold) override;
    // While the connection is not up: why, or that it is being made.
    std::string Fault() const override;
    std::string Refusal() const override { return refusal_; }

    bool connected() const { return state_ == State::Up; }

    // What one ready turn reads at most; the rest waits for the loop's next
    // turn, so that a server that floods the connection holds up nobody.
    static constexpr std::size_t kReadPerRoundBytes = 16384;
    // What may wait to be sent on the connection: a server that lets more
    // pile up does not read, and the connection is dropped.
    static constexpr std::size_t kMaxOutputBytes = 65536;
    // What is taken from the channel at a time, and how much encoded output
    // may wait for the socket before no more is taken: small, so that what
    // has been taken but not sent stays near what the socket could not
    // take.
    static constexpr std::size_t kPullBytes = 4096;

private:
    enum class State : std::uint8_t { Down, Connecting, Negotiating, Up };
    // The settings of the server's port that each answer for themselves;
    // a change asks one or more of them.
    enum class Answer : std::uint8_t {
        BaudRate,
        DataSize,
        Parity,
        StopSize,
        OutboundFlow,
        Break,
        Dtr,
        Rts,
    };
    static constexpr std::size_t kAnswerKinds = 8;
    // A command sent and not answered yet. The server answers in the order
    // it was asked, but may leave a command unanswered: one a change waits
    // for is awaited, its answer the change's; one sent without waiting
    // (putting the port back) is only told, and the next answer is its own
    // only if it carries its value.
    struct Due {
        TimePoint until{};
        std::uint32_t value = 0;  // its answer if the server does it
        bool awaited = false;
    };
    struct AnswerSlot {
        std::deque<Due> due;
        std::uint32_t value = 0;  // the last answer
    };
    // What the server's port is to hold, as far as the channel sets it.
    struct PortState {
        LineSettings settings;
        ModemOutputs outputs;
        bool break_on = false;
        rfc2217::Control outbound = rfc2217::Control::OutboundNone;  // transmit flow
    };
    // A change of the server's port the channel asked for, in its turn.
    struct Change {
        enum class Kind : std::uint8_t { Settings, Outputs, Break, Flow };
        Kind kind = Kind::Settings;
        PortState wanted;                      // its kind's fields; the rest as held when asked
        std::optional<TimePoint> asked_until;  // asked of the server, answered by then
    };

    void StartConnect(TimePoint now);
    bool TryNextAddress();
    // The connection under way, once it is made or has failed.
    void FinishConnect();
    // A fault of the channel: logged, the connection closed, every change
    // pending failed, the next connection after the back-off.
    void Drop(const std::string& reason);
    void Log(const std::string& what) const;

    // Moves bytes both ways without blocking.
    void OnSocketReady(IoReady ready, TimePoint now);
    void Service(IoReady ready, TimePoint now);
    // The socket in the loop's wait with what it now waits for, and the
    // timer at the next time limit; after everything that may change them.
    void Sync();
    void Unwatch();  // before the socket closes
    // Reads one round's worth; false once the connection is gone.
    bool ReadRound(TimePoint now);
    // Writes what waits, as far as the socket takes it; a connection whose
    // output has overflowed, or that has failed, is dropped.
    void Flush();
    // As Flush, dropping nothing: the errno of a fault, 0 if none.
    int WriteOutput();
    void PumpTransmit();
    // What arrived at `now`.
    void Handle(const rfc2217::Incoming& incoming, TimePoint now);
    void HandleMessage(const rfc2217::ServerMessage& message, TimePoint now);
    void Answered(Answer answer, std::uint32_t value, TimePoint now);
    void ModemStateReported(std::uint8_t state, TimePoint now);
    void Negotiated(TimePoint now);

    void Send(const std::vector<std::uint8_t>& payload);
    // Sends the command that puts `answer`'s setting to what `state` holds,
    // its answer due within the answer time-out: awaited by the change
    // asked, or told.
    void Ask(Answer answer, const PortState& state, TimePoint now, bool awaited);
    // The answer the server gives when it takes `answer`'s part of `state`.
    static std::uint32_t ValueOf(Answer answer, const PortState& state);
    // Forgets the answers that are overdue: the server has left them
    // unanswered.
    void Expire(TimePoint now);
    AnswerSlot& slot(Answer answer) { return answers_[static_cast<std::size_t>(answer)]; }

    // Puts the server's port to what the channel last set, without waiting.
    void PushState(TimePoint now);

    // The changes, in turn: queued, Pending until the server answers; held
    // for the next connection (Done) while there is none.
    Outcome Queue(Change::Kind kind, const PortState& wanted);
    // Asks the server for the first change waiting, unless one is asked.
    void AskNext(TimePoint now);
    // Ends the asked change once every answer it waits for has come.
    void FinishIfAnswered(TimePoint now);
    // The settings a change asks of the server.
    static std::span<const Answer> AnswersOf(Change::Kind kind);
    // Whether the server took `answer`'s part of `wanted`, by its answer.
    bool Took(Answer answer, const PortState& wanted);
    // Ends the asked change, taken or not, and tells the channel.
    void Finish(bool taken, TimePoint now);
    // Ends every change waiting, refused: the connection is gone.
    void FailChanges(TimePoint now);
    // The settings of the asked change that `left` picks out, named:
    // "DTR and RTS".
    template <typename Left>
    std::string NamesOf(const Change& change, Left left) const;

    std::string target_;
    std::uint16_t port_ = 0;
    DeviceClient& client_;
    EventLoop& loop_;
    NetworkTiming timing_;
    Timer deadline_timer_;
    int watched_fd_ = -1;                  // the socket as the loop has it
    std::vector<tcp::Address> addresses_;  // as resolved

    State state_ = State::Down;
    UniqueFd fd_;
    std::size_t address_index_ = 0;
    TimePoint connect_deadline_{};
    TimePoint retry_at_{};
    int backoff_ms_ = 0;
    bool ever_up_ = false;
    std::string dropped_for_;  // the last fault
    std::string refusal_;      // why the last change refused was

    rfc2217::Session session_;
    std::vector<std::uint8_t> read_buffer_;
    std::vector<rfc2217::Incoming> incoming_;
    std::array<std::uint8_t, kPullBytes> pull_{};  // what is taken from the channel at a time
    bool transmit_ready_ = false;
    bool suspended_by_server_ = false;

    // What the channel last set, put on the server on every new connection.
    PortState held_;
    bool receive_held_ = false;

    ModemInputs inputs_;
    std::array<AnswerSlot, kAnswerKinds> answers_{};
    std::deque<Change> changes_;  // the first asked of the server once it is up
};

// The port on a device server that `target` names, serving `client`, the
// channel of `port`. Throws std::runtime_error naming the target when its
// host cannot be found.
std::unique_ptr<ChannelDevice> MakeNetworkDevice(const DeviceTarget& target, std::uint16_t port,
                                                 DeviceClient& client, EventLoop& loop);

}  // namespace portbios
