#include "portbios/devices/remote/network_device.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "portbios/base/log.h"

namespace portbios {
namespace {

// The server reports every change of the modem inputs (the channel keeps
// their levels and changes whatever the event mask), and the line's errors
// and breaks; "data ready" and the transmitter bits are ours to know.
constexpr std::uint8_t kModemStateMask = 0xFF;
constexpr std::uint8_t kLineStateMask =
    rfc2217::line_state::kOverrun | rfc2217::line_state::kParityError |
    rfc2217::line_state::kFramingError | rfc2217::line_state::kBreak;
constexpr const char kSignature[] = "portbiosd";

std::string ErrnoText(int error) {
    return std::strerror(error);
}

}  // namespace

std::unique_ptr<ChannelDevice> MakeNetworkDevice(const DeviceTarget& target, std::uint16_t port,
                                                 DeviceClient& client, EventLoop& loop) {
    return std::make_unique<NetworkDevice>(target, port, client, loop);
}

NetworkDevice::NetworkDevice(const DeviceTarget& target, std::uint16_t port, DeviceClient& client,
                             EventLoop& loop, NetworkTiming timing)
    : target_(target.text),
      port_(port),
      client_(client),
      loop_(loop),
      timing_(timing),
      deadline_timer_(loop,
                      [this](TimePoint now) {
                          Advance(now);
                          Sync();
                      }),
      session_(rfc2217::Role::Client, kMaxOutputBytes, kSignature),
      read_buffer_(kReadPerRoundBytes) {
    tcp::Resolved resolved =
        tcp::Resolve(target.server.host, target.server.service, tcp::Use::Connect);
    if (resolved.addresses.empty()) throw std::runtime_error(target_ + ": " + resolved.error);
    addresses_ = std::move(resolved.addresses);

    backoff_ms_ = timing_.first_backoff_ms;
    StartConnect(loop_.now());
    Sync();
}

NetworkDevice::~NetworkDevice() {
    Unwatch();
}

void NetworkDevice::Sync() {
    if (fd_.valid()) {
        const IoWish wish{.read = true,
                          .write = state_ == State::Connecting || !session_.Output().empty()};
        if (watched_fd_ < 0) {
            watched_fd_ = fd_.get();
            loop_.Add(watched_fd_, wish,
                      [this](IoReady ready, TimePoint now) { OnSocketReady(ready, now); });
        } else {
            loop_.Change(watched_fd_, wish);
        }
    }
    deadline_timer_.At(NextDeadline());
}

void NetworkDevice::Unwatch() {
    if (watched_fd_ < 0) return;
    loop_.Remove(watched_fd_);
    watched_fd_ = -1;
}

void NetworkDevice::Log(const std::string& what) const {
    portbios::Log("port %u on %s: %s", static_cast<unsigned>(port_), target_.c_str(), what.c_str());
}

// --- The connection ---

void NetworkDevice::StartConnect(TimePoint now) {
    connect_deadline_ = now + std::chrono::milliseconds(timing_.connect_timeout_ms);
    address_index_ = 0;
    session_.Open();
    suspended_by_server_ = false;
    answers_.fill(AnswerSlot{});
    state_ = State::Connecting;
    if (!TryNextAddress()) Drop("cannot connect: no address answers");
}

// Connects to the addresses in turn until one is under way; false when none
// is left.
bool NetworkDevice::TryNextAddress() {
    while (address_index_ < addresses_.size()) {
        tcp::Opened connection = tcp::StartConnect(addresses_[address_index_++]);
        if (connection.fd.valid()) {
            Unwatch();
            fd_ = std::move(connection.fd);
            return true;
        }
    }
    Unwatch();
    fd_.Reset();
    return false;
}

void NetworkDevice::FinishConnect() {
    const std::optional<int> outcome = tcp::ConnectOutcome(fd_.get());
    if (!outcome) return;  // still under way
    if (const int error = *outcome; error != 0) {
        if (TryNextAddress()) return;
        Drop("cannot connect: " + ErrnoText(error));
        return;
    }
    // Our requests are queued since the session opened.
    state_ = State::Negotiating;
    Flush();
}

void NetworkDevice::Negotiated(TimePoint now) {
    state_ = State::Up;
    backoff_ms_ = timing_.first_backoff_ms;
    if (ever_up_) Log("connected again");
    ever_up_ = true;
    // Both go out in one write, with whatever else the round queued
    // (Service).
    PushState(now);
    AskNext(now);
}

void NetworkDevice::Drop(const std::string& reason) {
    dropped_for_ = reason;
    const std::size_t unsent = session_.Output().size();
    Unwatch();
    fd_.Reset();
    state_ = State::Down;
    session_.Open();
    answers_.fill(AnswerSlot{});
    const TimePoint now = loop_.now();
    retry_at_ = now + std::chrono::milliseconds(backoff_ms_);
    std::string line = reason;
    if (unsent > 0) line += " (" + std::to_string(unsent) + " bytes not sent)";
    Log(line + "; the channel fails until a call after " + std::to_string(backoff_ms_) +
        " ms connects again");
    backoff_ms_ = std::min(backoff_ms_ * 2, timing_.max_backoff_ms);
    // Last: what the channel does on hearing it finds the device down.
    FailChanges(now);
}

std::string NetworkDevice::Fault() const {
    switch (state_) {
        case State::Up:
            return {};
        case State::Down:
            return "the connection is down: " + dropped_for_;
        case State::Connecting:
        case State::Negotiating:
            break;
    }
    return ever_up_ ? "connecting again" : "connecting";
}

Outcome NetworkDevice::Usable(TimePoint now) {
    switch (state_) {
        case State::Up:
            return Outcome::Done;
        case State::Down:
            if (now < retry_at_) return Outcome::Failed;
            StartConnect(now);
            Sync();
            return state_ == State::Down ? Outcome::Failed : Outcome::Pending;
        case State::Connecting:
        case State::Negotiating:
            break;
    }
    // Connecting: the call waits until the connection is up, or has failed
    // (by the connect time-out at the latest, Advance).
    return Outcome::Pending;
}

void NetworkDevice::OnSocketReady(IoReady ready, TimePoint now) {
    Advance(now);
    if (state_ != State::Down) Service(ready, now);
    Sync();
}

std::optional<TimePoint> NetworkDevice::NextDeadline() const {
    if (state_ == State::Connecting || state_ == State::Negotiating) return connect_deadline_;
    if (!changes_.empty()) return changes_.front().asked_until;
    return std::nullopt;
}

void NetworkDevice::Advance(TimePoint now) {
    if ((state_ == State::Connecting || state_ == State::Negotiating) && now >= connect_deadline_) {
        Drop("no answer from the server within " + std::to_string(timing_.connect_timeout_ms) +
             " ms");
        return;
    }
    if (changes_.empty() || !changes_.front().asked_until || now < *changes_.front().asked_until) {
        return;
    }
    // Not answered in time: what the server left unanswered it has refused,
    // that setting alone; a late answer is only taken as its last value.
    refusal_ = "the server did not answer " +
               NamesOf(changes_.front(),
                       [this](Answer answer) {
                           const std::deque<Due>& due = slot(answer).due;
                           return std::any_of(due.begin(), due.end(),
                                              [](const Due& one) { return one.awaited; });
                       }) +
               " within " + std::to_string(timing_.answer_timeout_ms) + " ms";
    Expire(now);
    Finish(false, now);
    Flush();
}

void NetworkDevice::Expire(TimePoint now) {
    for (AnswerSlot& each : answers_) {
        std::erase_if(each.due, [now](const Due& due) { return due.until <= now; });
    }
}

void NetworkDevice::Service(IoReady ready, TimePoint now) {
    if (state_ == State::Connecting) {
        // Connected, or failed, once the socket is writable or in error.
        if (!ready.writable && !ready.hung_up) return;
        FinishConnect();
        if (state_ != State::Negotiating) return;
    }
    if (!ReadRound(now)) return;
    Flush();
    PumpTransmit();
}

bool NetworkDevice::ReadRound(TimePoint now) {
    ssize_t got = -1;
    do {
        got = recv(fd_.get(), read_buffer_.data(), read_buffer_.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        Drop("the server closed the connection");
        return false;
    }
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        Drop("connection lost: " + ErrnoText(errno));
        return false;
    }
    incoming_.clear();
    session_.Feed(std::span(read_buffer_.data(), static_cast<std::size_t>(got)), incoming_);
    for (const rfc2217::Incoming& incoming : incoming_) {
        Handle(incoming, now);
        // What the channel did on hearing it may have lost the connection.
        if (state_ == State::Down) return false;
    }
    // What is left waits for the next round: the daemon finds the socket
    // readable again at once.
    return true;
}

int NetworkDevice::WriteOutput() {
    while (!session_.Output().empty()) {
        const std::span<const std::uint8_t> output = session_.Output();
        const ssize_t sent = send(fd_.get(), output.data(), output.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return errno;
        }
        session_.Written(static_cast<std::size_t>(sent));
    }
    return 0;
}

void NetworkDevice::Flush() {
    if (!fd_.valid() || state_ == State::Connecting || state_ == State::Down) return;
    if (const int error = WriteOutput(); error != 0) {
        Drop("connection lost: " + ErrnoText(error));
        return;
    }
    if (session_.Overflowed()) {
        Drop("the server does not read what it is sent: more than " +
             std::to_string(kMaxOutputBytes) + " bytes wait for it");
    }
}

void NetworkDevice::PumpTransmit() {
    while (state_ == State::Up && transmit_ready_ && !suspended_by_server_ &&
           session_.Output().size() < kPullBytes) {
        const std::size_t taken = client_.NextTransmitBlock(pull_);
        // Fewer than asked: the channel has no more, or holds them back.
        if (taken < pull_.size()) transmit_ready_ = false;
        if (taken > 0) session_.SendData(std::span(pull_.data(), taken));
        Flush();
        if (!session_.Output().empty()) return;  // the socket is full, or gone: wait for POLLOUT
    }
}

// --- What arrives ---

void NetworkDevice::Handle(const rfc2217::Incoming& incoming, TimePoint now) {
    using Kind = rfc2217::Incoming::Kind;
    switch (incoming.kind) {
        case Kind::Data:
            client_.ReceivedBlock(incoming.bytes, now);
            return;
        case Kind::Message:
            HandleMessage(incoming.message, now);
            return;
        case Kind::ComPortAgreed:
            if (state_ == State::Negotiating) Negotiated(now);
            return;
        case Kind::ComPortRefused:
            Drop("the server refuses COM port control");
            return;
    }
}

void NetworkDevice::HandleMessage(const rfc2217::ServerMessage& message, TimePoint now) {
    using rfc2217::Command;
    switch (message.command) {
        case Command::SetBaudRate:
            return Answered(Answer::BaudRate, message.value, now);
        case Command::SetDataSize:
            return Answered(Answer::DataSize, message.value, now);
        case Command::SetParity:
            return Answered(Answer::Parity, message.value, now);
        case Command::SetStopSize:
            return Answered(Answer::StopSize, message.value, now);
        case Command::SetControl:
            switch (rfc2217::GroupOf(static_cast<std::uint8_t>(message.value))) {
                case rfc2217::ControlGroup::OutboundFlow:
                    return Answered(Answer::OutboundFlow, message.value, now);
                case rfc2217::ControlGroup::Break:
                    return Answered(Answer::Break, message.value, now);
                case rfc2217::ControlGroup::Dtr:
                    return Answered(Answer::Dtr, message.value, now);
                case rfc2217::ControlGroup::Rts:
                    return Answered(Answer::Rts, message.value, now);
                case rfc2217::ControlGroup::InboundFlow:
                case rfc2217::ControlGroup::Unknown:
                    return;
            }
            return;
        case Command::NotifyLineState: {
            const auto state = static_cast<std::uint8_t>(message.value);
            // The server reports an error when it finds it, before or after
            // the character it came with: it is the line's at once.
            const std::uint8_t errors =
                state & (rfc2217::line_state::kParityError | rfc2217::line_state::kFramingError);
            if (errors != 0) client_.ErrorsReceived(errors, now);
            if ((state & rfc2217::line_state::kOverrun) != 0) client_.ReceiverOverrun(1);
            if ((state & rfc2217::line_state::kBreak) != 0) client_.BreakReceived(now);
            return;
        }
        case Command::NotifyModemState:
            ModemStateReported(static_cast<std::uint8_t>(message.value), now);
            return;
        case Command::FlowControlSuspend:
            suspended_by_server_ = true;
            return;
        case Command::FlowControlResume:
            suspended_by_server_ = false;
            PumpTransmit();
            return;
        case Command::Signature:
        case Command::PurgeData:
        case Command::SetLineStateMask:
        case Command::SetModemStateMask:
            return;
    }
}

void NetworkDevice::Answered(Answer answer, std::uint32_t value, TimePoint now) {
    AnswerSlot& answered = slot(answer);
    answered.value = value;
    std::deque<Due>& due = answered.due;
    while (!due.empty() && !due.front().awaited) {
        const Due told = due.front();
        due.pop_front();
        if (told.value != value) continue;  // left unanswered: the answer is a later command's
        // Its answer; or, when the change asked the same just after, that
        // one's: it reads alike either way.
        if (due.empty() || !due.front().awaited || due.front().value != value) return;
        break;
    }
    if (due.empty()) return;
    due.pop_front();
    if (!changes_.empty() && changes_.front().asked_until) FinishIfAnswered(now);
}

void NetworkDevice::FinishIfAnswered(TimePoint now) {
    const Change& change = changes_.front();
    const std::span<const Answer> asked = AnswersOf(change.kind);
    if (!std::all_of(asked.begin(), asked.end(), [this](Answer each) {
            const std::deque<Due>& due = slot(each).due;
            return std::none_of(due.begin(), due.end(), [](const Due& one) { return one.awaited; });
        })) {
        return;
    }
    const bool took = std::all_of(asked.begin(), asked.end(),
                                  [&](Answer each) { return Took(each, change.wanted); });
    if (!took) {
        refusal_ = "the server kept another " +
                   NamesOf(change, [&](Answer each) { return !Took(each, change.wanted); });
    }
    Finish(took, now);
}

void NetworkDevice::ModemStateReported(std::uint8_t state, TimePoint at) {
    const ModemInputs now = ModemInputs::FromBits(state);
    // A line that changed and changed back between two reports shows only
    // in its change bit: pass the channel the state in between first, so the
    // change is counted.
    ModemInputs between = inputs_;
    bool toggled = false;
    auto flip_if_back = [&](bool ModemInputs::*line, std::uint8_t change_bit) {
        if ((state & change_bit) != 0 && inputs_.*line == now.*line) {
            between.*line = !(now.*line);
            toggled = true;
        }
    };
    flip_if_back(&ModemInputs::cts, modem_status::kCtsChanged);
    flip_if_back(&ModemInputs::dsr, modem_status::kDsrChanged);
    flip_if_back(&ModemInputs::ri, modem_status::kRiTrailingEdge);
    flip_if_back(&ModemInputs::dcd, modem_status::kDcdChanged);
    if (toggled) {
        inputs_ = between;
        client_.InputsChanged(between, at);
        if (state_ == State::Down) return;
    }
    if (inputs_ == now && !toggled) return;
    inputs_ = now;
    client_.InputsChanged(now, at);
}

// --- Commands ---

void NetworkDevice::Send(const std::vector<std::uint8_t>& payload) {
    session_.SendMessage(payload);
}

std::uint32_t NetworkDevice::ValueOf(Answer answer, const PortState& state) {
    using rfc2217::Control;
    auto code = [](Control control) { return static_cast<std::uint32_t>(control); };
    switch (answer) {
        case Answer::BaudRate:
            return state.settings.rate_baud();
        case Answer::DataSize:
            return state.settings.data_bits;
        case Answer::Parity:
            return rfc2217::ParityCode(state.settings.parity);
        case Answer::StopSize:
            return rfc2217::StopSizeCode(state.settings.stop_bits);
        case Answer::OutboundFlow:
            return code(state.outbound);
        case Answer::Break:
            return code(state.break_on ? Control::BreakOn : Control::BreakOff);
        case Answer::Dtr:
            return code(state.outputs.dtr ? Control::DtrOn : Control::DtrOff);
        case Answer::Rts:
            return code(state.outputs.rts ? Control::RtsOn : Control::RtsOff);
    }
    return 0;
}

void NetworkDevice::Ask(Answer answer, const PortState& state, TimePoint now, bool awaited) {
    slot(answer).due.push_back(
        Due{.until = now + std::chrono::milliseconds(timing_.answer_timeout_ms),
            .value = ValueOf(answer, state),
            .awaited = awaited});
    using rfc2217::Control;
    switch (answer) {
        case Answer::BaudRate:
            return Send(rfc2217::SetBaudRate(state.settings.rate_baud()));
        case Answer::DataSize:
            return Send(rfc2217::SetDataSize(state.settings.data_bits));
        case Answer::Parity:
            return Send(rfc2217::SetParity(state.settings.parity));
        case Answer::StopSize:
            return Send(rfc2217::SetStopSize(state.settings.stop_bits));
        case Answer::OutboundFlow:
            return Send(rfc2217::SetControl(state.outbound));
        case Answer::Break:
            return Send(rfc2217::SetControl(state.break_on ? Control::BreakOn : Control::BreakOff));
        case Answer::Dtr:
            return Send(rfc2217::SetControl(state.outputs.dtr ? Control::DtrOn : Control::DtrOff));
        case Answer::Rts:
            return Send(rfc2217::SetControl(state.outputs.rts ? Control::RtsOn : Control::RtsOff));
    }
}

bool NetworkDevice::Took(Answer answer, const PortState& wanted) {
    // Servers answer the break's end with the state they last reported as
    // often as with the new one; any answer is taken as done.
    if (answer == Answer::Break) return true;
    return slot(answer).value == ValueOf(answer, wanted);
}

void NetworkDevice::PushState(TimePoint now) {
    Send(rfc2217::SetModemStateMask(kModemStateMask));
    Send(rfc2217::SetLineStateMask(kLineStateMask));
    for (const Answer answer : AnswersOf(Change::Kind::Settings)) Ask(answer, held_, now, false);
    for (const Answer answer : AnswersOf(Change::Kind::Outputs)) Ask(answer, held_, now, false);
    if (held_.break_on) Ask(Answer::Break, held_, now, false);
    Ask(Answer::OutboundFlow, held_, now, false);
    if (receive_held_) Send(rfc2217::FlowControlSuspend());
}

// --- The changes, in turn ---

Outcome NetworkDevice::Queue(Change::Kind kind, const PortState& wanted) {
    // Without a connection it is held, and the port is put to it on connecting.
    if (state_ != State::Up) {
        held_ = wanted;
        return Outcome::Done;
    }
    changes_.push_back(Change{.kind = kind, .wanted = wanted, .asked_until = std::nullopt});
    AskNext(loop_.now());
    // Written at once, as far as the socket takes it (it mostly takes it
    // all); the rest once the daemon finds it writable. A fault of the
    // connection is left for the daemon's next round to find, so that
    // nothing is told the channel before it hears Pending.
    if (state_ == State::Up) WriteOutput();
    Sync();
    return Outcome::Pending;
}

void NetworkDevice::AskNext(TimePoint now) {
    if (state_ != State::Up || changes_.empty() || changes_.front().asked_until) return;
    Change& change = changes_.front();
    Expire(now);
    change.asked_until = now + std::chrono::milliseconds(timing_.answer_timeout_ms);
    // What the change does not set stays as the port holds it.
    PortState wanted = held_;
    switch (change.kind) {
        case Change::Kind::Settings:
            wanted.settings = change.wanted.settings;
            break;
        case Change::Kind::Outputs:
            wanted.outputs = change.wanted.outputs;
            break;
        case Change::Kind::Break:
            wanted.break_on = change.wanted.break_on;
            break;
        case Change::Kind::Flow:
            wanted.outbound = change.wanted.outbound;
            break;
    }
    change.wanted = wanted;
    for (const Answer answer : AnswersOf(change.kind)) Ask(answer, wanted, now, true);
}

std::span<const NetworkDevice::Answer> NetworkDevice::AnswersOf(Change::Kind kind) {
    static constexpr Answer kSettings[] = {Answer::BaudRate, Answer::DataSize, Answer::Parity,
                                           Answer::StopSize};
    static constexpr Answer kOutputs[] = {Answer::Dtr, Answer::Rts};
    static constexpr Answer kBreak[] = {Answer::Break};
    // The receive side's flow is the channel's own (its XON and XOFF go out
    // as data, its DTR and RTS drop as lines): the server is asked only for
    // the mode it carries out on its transmit side.
    static constexpr Answer kFlow[] = {Answer::OutboundFlow};
    switch (kind) {
        case Change::Kind::Settings:
            return kSettings;
        case Change::Kind::Outputs:
            return kOutputs;
        case Change::Kind::Break:
            return kBreak;
        case Change::Kind::Flow:
            return kFlow;
    }
    return {};
}

void NetworkDevice::Finish(bool taken, TimePoint now) {
    const Change change = changes_.front();
    changes_.pop_front();
    if (taken) {
        held_ = change.wanted;
    } else {
        // Refused, in part or whole: the server goes back to what the
        // channel holds, what it left silent too (it may have done it all
        // the same).
        for (const Answer answer : AnswersOf(change.kind)) Ask(answer, held_, now, false);
    }
    client_.ChangeAnswered(taken, now);
    // The channel may have asked for more, or lost the connection, on
    // hearing it. What is queued goes out with the caller's flush.
    AskNext(now);
}

template <typename Left>
std::string NetworkDevice::NamesOf(const Change& change, Left left) const {
    static constexpr const char* kNames[kAnswerKinds] = {
        "rate", "data size", "parity", "stop size", "flow mode", "break", "DTR", "RTS"};
    std::vector<const char*> named;
    for (const Answer answer : AnswersOf(change.kind)) {
        if (left(answer)) named.push_back(kNames[static_cast<std::size_t>(answer)]);
    }
    std::string text;
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i > 0) text += i + 1 == named.size() ? " and " : ", ";
        text += named[i];
    }
    return text;
}

void NetworkDevice::FailChanges(TimePoint now) {
    if (!changes_.empty()) refusal_ = "the connection is down: " + dropped_for_;
    std::deque<Change> failed;
    failed.swap(changes_);
    for (std::size_t i = 0; i < failed.size(); ++i) client_.ChangeAnswered(false, now);
}

// --- What the channel asks ---

// While the connection is not up (the channel starting, or the server away)
// a change is what the server's port is to hold: it is done, and goes to the
// server with the rest on connecting. Calls on the channel fail or wait
// meanwhile (Usable); only what the channel sets itself reaches it so.

Outcome NetworkDevice::ApplySettings(const LineSettings& settings) {
    PortState wanted = held_;
    wanted.settings = settings;
    return Queue(Change::Kind::Settings, wanted);
}

Outcome NetworkDevice::SetOutputs(ModemOutputs outputs) {
    PortState wanted = held_;
    wanted.outputs = outputs;
    return Queue(Change::Kind::Outputs, wanted);
}

Outcome NetworkDevice::SetBreak(bool on) {
    PortState wanted = held_;
    wanted.break_on = on;
    return Queue(Change::Kind::Break, wanted);
}

Outcome NetworkDevice::SetLoopback(bool on) {
    return OutcomeOf(!on);  // the protocol has no message for it
}

Outcome NetworkDevice::ApplyFlow(const FlowControl& flow) {
    const std::optional<rfc2217::Control> outbound = rfc2217::OutboundFlowOf(flow);
    if (!outbound) return Outcome::Failed;
    PortState wanted = held_;
    wanted.outbound = *outbound;
    return Queue(Change::Kind::Flow, wanted);
}

void NetworkDevice::PurgeReceive() {
    if (state_ != State::Up) return;
    Send(rfc2217::PurgeData(rfc2217::Purge::Receive));
    Flush();
    Sync();
}

void NetworkDevice::PurgeTransmit() {
    // What the socket has taken is on its way; the server empties what it
    // holds and has not sent yet.
    if (state_ != State::Up) return;
    Send(rfc2217::PurgeData(rfc2217::Purge::Transmit));
    Flush();
    Sync();
}

void NetworkDevice::HoldReceive(bool hold) {
    receive_held_ = hold;
    if (state_ != State::Up) return;
    Send(hold ? rfc2217::FlowControlSuspend() : rfc2217::FlowControlResume());
    Flush();
    Sync();
}

bool NetworkDevice::Sending() const {
    // What waits before the connection is up is its opening, not the
    // channel's data.
    if (state_ != State::Up) return false;
    if (!session_.Output().empty()) return true;
    int unsent = 0;
    return ioctl(fd_.get(), TIOCOUTQ, &unsent) == 0 && unsent > 0;
}

std::size_t NetworkDevice::TransmitBacklog() const {
    return state_ == State::Up ? session_.Output().size() : 0;
}

void NetworkDevice::TransmitReady() {
    transmit_ready_ = true;
    PumpTransmit();
    Sync();
}

}  // namespace portbios
