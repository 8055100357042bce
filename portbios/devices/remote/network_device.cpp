#include "portbios/devices/remote/network_device.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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

namespace option = telnet::option;

constexpr std::string_view kScheme = "rfc2217://";
constexpr std::size_t kReadChunkBytes = 16384;
// What is taken from the channel at a time, and how much encoded output may
// wait for the socket before no more is taken: small, so that what has been
// taken but not sent stays near what the socket could not take.
constexpr std::size_t kPullBytes = 4096;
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

std::optional<NetworkTarget> ParseNetworkTarget(const std::string& target) {
    std::string_view rest(target);
    if (!rest.starts_with(kScheme)) return std::nullopt;
    rest.remove_prefix(kScheme.size());
    NetworkTarget parsed;
    std::size_t colon = 0;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        parsed.host = std::string(rest.substr(1, close - 1));
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        parsed.host = std::string(rest.substr(0, colon));
        if (parsed.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs []
    }
    parsed.service = std::string(rest.substr(colon + 1));
    if (parsed.host.empty() || parsed.service.empty() || parsed.service.size() > 5 ||
        !std::all_of(parsed.service.begin(), parsed.service.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long number = std::stoul(parsed.service);
    if (number == 0 || number > 65535) return std::nullopt;
    return parsed;
}

std::unique_ptr<ChannelDevice> MakeNetworkDevice(const std::string& target, std::uint16_t port,
                                                 DeviceClient& client) {
    return std::make_unique<NetworkDevice>(target, port, client);
}

NetworkDevice::NetworkDevice(const std::string& target, std::uint16_t port, DeviceClient& client,
                             NetworkTiming timing)
    : target_(target), port_(port), client_(client), timing_(timing) {
    const std::optional<NetworkTarget> parsed = ParseNetworkTarget(target);
    if (!parsed) {
        throw std::runtime_error(target + ": not a device server's port (rfc2217://host:port)");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(parsed->host.c_str(), parsed->service.c_str(), &hints, &found);
    if (error != 0) throw std::runtime_error(target + ": " + gai_strerror(error));
    for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(info->ai_addr);
        addresses_.emplace_back(bytes, bytes + info->ai_addrlen);
    }
    freeaddrinfo(found);
    if (addresses_.empty()) throw std::runtime_error(target + ": the host has no address");

    options_.SupportLocal(option::kBinary);
    options_.SupportLocal(option::kSuppressGoAhead);
    options_.SupportLocal(option::kComPort);
    options_.SupportRemote(option::kBinary);
    options_.SupportRemote(option::kSuppressGoAhead);
    backoff_ms_ = timing_.first_backoff_ms;
    StartConnect(Clock::now());
}

NetworkDevice::~NetworkDevice() = default;

void NetworkDevice::Log(const std::string& what) const {
    portbios::Log("port %u on %s: %s", static_cast<unsigned>(port_), target_.c_str(), what.c_str());
}

std::string NetworkDevice::Fault() const {
    if (state_ == State::Up || last_fault_.empty()) return {};
    return "the connection is down: " + last_fault_;
}

// --- The connection ---

void NetworkDevice::StartConnect(TimePoint now) {
    connect_deadline_ = now + std::chrono::milliseconds(timing_.connect_timeout_ms);
    address_index_ = 0;
    decoder_ = telnet::Decoder();
    options_ = telnet::OptionTable();
    options_.SupportLocal(option::kBinary);
    options_.SupportLocal(option::kSuppressGoAhead);
    options_.SupportLocal(option::kComPort);
    options_.SupportRemote(option::kBinary);
    options_.SupportRemote(option::kSuppressGoAhead);
    out_.clear();
    out_sent_ = 0;
    suspended_by_server_ = false;
    pending_errors_ = 0;
    answers_.fill(AnswerSlot{});
    state_ = State::Connecting;
    if (!TryNextAddress()) Fault("cannot connect: no address answers");
}

// Connects to the addresses in turn until one is under way; false when none
// is left.
bool NetworkDevice::TryNextAddress() {
    while (address_index_ < addresses_.size()) {
        const std::vector<std::uint8_t>& address = addresses_[address_index_++];
        const auto* sockaddr_of = reinterpret_cast<const sockaddr*>(address.data());
        UniqueFd fd(socket(sockaddr_of->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) continue;
        const int one = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd.get(), sockaddr_of, static_cast<socklen_t>(address.size())) == 0 ||
            errno == EINPROGRESS) {
            fd_ = std::move(fd);
            return true;
        }
    }
    fd_.Reset();
    return false;
}

void NetworkDevice::FinishConnect() {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
        if (TryNextAddress()) return;
        Fault("cannot connect: " + ErrnoText(error));
        return;
    }
    state_ = State::Negotiating;
    options_.RequestLocal(option::kComPort, out_);
    options_.RequestLocal(option::kBinary, out_);
    options_.RequestRemote(option::kBinary, out_);
    options_.RequestLocal(option::kSuppressGoAhead, out_);
    options_.RequestRemote(option::kSuppressGoAhead, out_);
    Flush();
}

void NetworkDevice::Negotiated() {
    state_ = State::Up;
    backoff_ms_ = timing_.first_backoff_ms;
    if (ever_up_) Log("connected again");
    ever_up_ = true;
    PushState();
}

void NetworkDevice::Fault(const std::string& reason) {
    last_fault_ = reason;
    const std::size_t unsent = out_.size() - out_sent_;
    fd_.Reset();
    state_ = State::Down;
    out_.clear();
    out_sent_ = 0;
    answers_.fill(AnswerSlot{});
    const TimePoint now = Clock::now();
    retry_at_ = now + std::chrono::milliseconds(backoff_ms_);
    std::string line = reason;
    if (unsent > 0) line += " (" + std::to_string(unsent) + " bytes not sent)";
    Log(line + "; the channel fails until a call after " + std::to_string(backoff_ms_) +
        " ms connects again");
    backoff_ms_ = std::min(backoff_ms_ * 2, timing_.max_backoff_ms);
    // Last: what the channel does on hearing it finds the device down.
    FailChanges(now);
}

DeviceAnswer NetworkDevice::Usable(TimePoint now) {
    switch (state_) {
        case State::Up:
            return DeviceAnswer::Done;
        case State::Down:
            if (now < retry_at_) return DeviceAnswer::Failed;
            StartConnect(now);
            return state_ == State::Down ? DeviceAnswer::Failed : DeviceAnswer::Pending;
        case State::Connecting:
        case State::Negotiating:
            break;
    }
    // Connecting: the call waits until the connection is up, or has failed
    // (by the connect time-out at the latest, Advance).
    return DeviceAnswer::Pending;
}

std::optional<FdWatch> NetworkDevice::Watch() const {
    if (!fd_.valid()) return std::nullopt;
    return FdWatch{.fd = fd_.get(),
                   .want_write = state_ == State::Connecting || out_sent_ < out_.size()};
}

void NetworkDevice::OnReady(TimePoint now) {
    Advance(now);
    if (state_ != State::Down) Service(now);
}

std::optional<TimePoint> NetworkDevice::NextDeadline() const {
    if (state_ == State::Connecting || state_ == State::Negotiating) return connect_deadline_;
    if (!changes_.empty()) return changes_.front().asked_until;
    return std::nullopt;
}

void NetworkDevice::Advance(TimePoint now) {
    if ((state_ == State::Connecting || state_ == State::Negotiating) && now >= connect_deadline_) {
        Fault("no answer from the server within " + std::to_string(timing_.connect_timeout_ms) +
              " ms");
        return;
    }
    if (changes_.empty() || !changes_.front().asked_until || now < *changes_.front().asked_until) {
        return;
    }
    // Not answered in time: refused. The server ignores what it did not
    // answer; a late answer is only taken as the last value.
    for (const Answer answer : AnswersOf(changes_.front().kind)) slot(answer).outstanding = 0;
    Finish(false, now);
}

void NetworkDevice::Service(TimePoint now) {
    if (state_ == State::Connecting) {
        // Told ready while connecting: connected, or failed, once the socket
        // is writable (a look, not a wait).
        pollfd entry{fd_.get(), POLLOUT, 0};
        if (poll(&entry, 1, 0) <= 0) return;
        FinishConnect();
        if (state_ != State::Negotiating) return;
    }
    if (!ReadAvailable(now)) return;
    Flush();
    PumpTransmit();
}

bool NetworkDevice::ReadAvailable(TimePoint now) {
    std::vector<std::uint8_t> chunk(kReadChunkBytes);
    std::vector<telnet::Event> events;
    while (true) {
        const ssize_t got = recv(fd_.get(), chunk.data(), chunk.size(), 0);
        if (got == 0) {
            Fault("the server closed the connection");
            return false;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            Fault("connection lost: " + ErrnoText(errno));
            return false;
        }
        events.clear();
        decoder_.Feed(std::span(chunk.data(), static_cast<std::size_t>(got)), events);
        for (const telnet::Event& event : events) {
            Handle(event, now);
            // What the channel did on hearing it may have lost the
            // connection.
            if (state_ == State::Down) return false;
        }
        if (static_cast<std::size_t>(got) < chunk.size()) return true;
    }
}

void NetworkDevice::Flush() {
    while (out_sent_ < out_.size() && fd_.valid() && state_ != State::Connecting) {
        const ssize_t sent =
            send(fd_.get(), out_.data() + out_sent_, out_.size() - out_sent_, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            Fault("connection lost: " + ErrnoText(errno));
            return;
        }
        out_sent_ += static_cast<std::size_t>(sent);
    }
    if (out_sent_ == out_.size()) {
        out_.clear();
        out_sent_ = 0;
    }
}

void NetworkDevice::PumpTransmit() {
    while (state_ == State::Up && transmit_ready_ && !suspended_by_server_ &&
           out_.size() - out_sent_ < kPullBytes) {
        std::vector<std::uint8_t> data;
        data.reserve(kPullBytes);
        while (data.size() < kPullBytes) {
            const std::optional<std::uint8_t> byte = client_.NextTransmitByte();
            if (!byte) {
                transmit_ready_ = false;
                break;
            }
            data.push_back(*byte);
        }
        telnet::AppendData(data, options_.LocalOn(option::kBinary), out_);
        Flush();
        if (out_sent_ < out_.size()) return;  // the socket is full, or gone: wait for POLLOUT
    }
}

// --- What arrives ---

void NetworkDevice::Handle(const telnet::Event& event, TimePoint now) {
    switch (event.kind) {
        case telnet::Event::Kind::Data:
            for (const std::uint8_t byte : event.bytes) {
                const std::uint8_t errors = pending_errors_;
                pending_errors_ = 0;
                client_.Received(byte, errors, now);
            }
            return;
        case telnet::Event::Kind::Negotiation: {
            options_.Receive(event.verb, event.option, out_);
            decoder_.SetBinary(options_.RemoteOn(option::kBinary));
            if (options_.LocalRefused(option::kComPort)) {
                Fault("the server refuses COM port control");
                return;
            }
            if (state_ == State::Negotiating && options_.LocalOn(option::kComPort)) Negotiated();
            return;
        }
        case telnet::Event::Kind::Subnegotiation:
            if (event.option != option::kComPort) return;
            if (const std::optional<rfc2217::ServerMessage> message =
                    rfc2217::ParseServerMessage(event.bytes)) {
                HandleMessage(*message, now);
            }
            return;
        case telnet::Event::Kind::Command:
            return;
    }
}

void NetworkDevice::HandleMessage(const rfc2217::ServerMessage& message, TimePoint now) {
    using rfc2217::Command;
    auto answered = [this, &message, now](Answer answer) {
        AnswerSlot& answered_slot = slot(answer);
        if (answered_slot.outstanding > 0) --answered_slot.outstanding;
        answered_slot.value = message.value;
        if (!changes_.empty() && changes_.front().asked_until && Answered(changes_.front())) {
            Finish(Took(changes_.front()), now);
        }
    };
    switch (message.command) {
        case Command::Signature:
            // An empty signature from the server asks for ours.
            if (message.text.empty()) {
                std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(Command::Signature)};
                payload.insert(payload.end(), kSignature, kSignature + sizeof kSignature - 1);
                Send(payload);
            }
            return;
        case Command::SetBaudRate:
            return answered(Answer::BaudRate);
        case Command::SetDataSize:
            return answered(Answer::DataSize);
        case Command::SetParity:
            return answered(Answer::Parity);
        case Command::SetStopSize:
            return answered(Answer::StopSize);
        case Command::SetControl:
            switch (rfc2217::GroupOf(static_cast<std::uint8_t>(message.value))) {
                case rfc2217::ControlGroup::OutboundFlow:
                    return answered(Answer::OutboundFlow);
                case rfc2217::ControlGroup::Break:
                    return answered(Answer::Break);
                case rfc2217::ControlGroup::Dtr:
                    return answered(Answer::Dtr);
                case rfc2217::ControlGroup::Rts:
                    return answered(Answer::Rts);
                case rfc2217::ControlGroup::InboundFlow:
                    return answered(Answer::InboundFlow);
                case rfc2217::ControlGroup::Unknown:
                    return;
            }
            return;
        case Command::PurgeData:
            return answered(Answer::Purge);
        case Command::NotifyLineState: {
            const auto state = static_cast<std::uint8_t>(message.value);
            pending_errors_ |=
                state & (rfc2217::line_state::kParityError | rfc2217::line_state::kFramingError);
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
        case Command::SetLineStateMask:
        case Command::SetModemStateMask:
            return;
    }
}

void NetworkDevice::ModemStateReported(std::uint8_t state, TimePoint at) {
    const ModemInputs now{.cts = (state & modem_status::kCts) != 0,
                          .dsr = (state & modem_status::kDsr) != 0,
                          .ri = (state & modem_status::kRi) != 0,
                          .dcd = (state & modem_status::kDcd) != 0};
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
    telnet::AppendSubnegotiation(option::kComPort, payload, out_);
}

void NetworkDevice::Ask(const std::vector<std::uint8_t>& payload, Answer answer) {
    Send(payload);
    ++slot(answer).outstanding;
}

void NetworkDevice::PushState() {
    Send(rfc2217::SetModemStateMask(kModemStateMask));
    Send(rfc2217::SetLineStateMask(kLineStateMask));
    SendSettings(settings_);
    Ask(rfc2217::SetControl(outputs_.dtr ? rfc2217::Control::DtrOn : rfc2217::Control::DtrOff),
        Answer::Dtr);
    Ask(rfc2217::SetControl(outputs_.rts ? rfc2217::Control::RtsOn : rfc2217::Control::RtsOff),
        Answer::Rts);
    if (break_on_) Ask(rfc2217::SetControl(rfc2217::Control::BreakOn), Answer::Break);
    SendFlow(flow_);
    if (receive_held_) Send(rfc2217::FlowControlSuspend());
    Flush();
}

void NetworkDevice::SendSettings(const LineSettings& settings) {
    Ask(rfc2217::SetBaudRate(settings.rate_baud()), Answer::BaudRate);
    Ask(rfc2217::SetDataSize(settings.data_bits), Answer::DataSize);
    Ask(rfc2217::SetParity(settings.parity), Answer::Parity);
    Ask(rfc2217::SetStopSize(settings.stop_bits), Answer::StopSize);
}

bool NetworkDevice::SettingsAnswered(const LineSettings& settings) {
    return slot(Answer::BaudRate).value == settings.rate_baud() &&
           slot(Answer::DataSize).value == settings.data_bits &&
           slot(Answer::Parity).value == rfc2217::ParityCode(settings.parity) &&
           slot(Answer::StopSize).value == rfc2217::StopSizeCode(settings.stop_bits);
}

void NetworkDevice::SendFlow(const rfc2217::FlowModes& modes) {
    Ask(rfc2217::SetControl(modes.outbound), Answer::OutboundFlow);
    Ask(rfc2217::SetControl(modes.inbound), Answer::InboundFlow);
}

// --- The changes, in turn ---

DeviceAnswer NetworkDevice::Queue(const Change& change) {
    changes_.push_back(change);
    // Asked now, sent once the daemon finds the socket writable: nothing is
    // told the channel before it hears Pending.
    AskNext(Clock::now());
    return DeviceAnswer::Pending;
}

void NetworkDevice::AskNext(TimePoint now) {
    if (state_ != State::Up || changes_.empty() || changes_.front().asked_until) return;
    Change& change = changes_.front();
    change.asked_until = now + std::chrono::milliseconds(timing_.answer_timeout_ms);
    using rfc2217::Control;
    switch (change.kind) {
        case Change::Kind::Settings:
            SendSettings(change.settings);
            return;
        case Change::Kind::Outputs:
            Ask(rfc2217::SetControl(change.outputs.dtr ? Control::DtrOn : Control::DtrOff),
                Answer::Dtr);
            Ask(rfc2217::SetControl(change.outputs.rts ? Control::RtsOn : Control::RtsOff),
                Answer::Rts);
            return;
        case Change::Kind::Break:
            Ask(rfc2217::SetControl(change.on ? Control::BreakOn : Control::BreakOff),
                Answer::Break);
            return;
        case Change::Kind::Flow:
            SendFlow(change.flow);
            return;
    }
}

std::span<const NetworkDevice::Answer> NetworkDevice::AnswersOf(Change::Kind kind) {
    static constexpr Answer kSettings[] = {Answer::BaudRate, Answer::DataSize, Answer::Parity,
                                           Answer::StopSize};
    static constexpr Answer kOutputs[] = {Answer::Dtr, Answer::Rts};
    static constexpr Answer kBreak[] = {Answer::Break};
    static constexpr Answer kFlow[] = {Answer::OutboundFlow, Answer::InboundFlow};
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

bool NetworkDevice::Answered(const Change& change) {
    const std::span<const Answer> answers = AnswersOf(change.kind);
    return std::all_of(answers.begin(), answers.end(),
                       [this](Answer answer) { return slot(answer).outstanding == 0; });
}

bool NetworkDevice::Took(const Change& change) {
    using rfc2217::Control;
    switch (change.kind) {
        case Change::Kind::Settings:
            return SettingsAnswered(change.settings);
        case Change::Kind::Outputs:
            return slot(Answer::Dtr).value == static_cast<std::uint8_t>(change.outputs.dtr
                                                                            ? Control::DtrOn
                                                                            : Control::DtrOff) &&
                   slot(Answer::Rts).value == static_cast<std::uint8_t>(change.outputs.rts
                                                                            ? Control::RtsOn
                                                                            : Control::RtsOff);
        case Change::Kind::Break:
            // Servers answer the break's end with the state they last
            // reported as often as with the new one; any answer is taken as
            // done.
            return true;
        case Change::Kind::Flow:
            return slot(Answer::OutboundFlow).value ==
                       static_cast<std::uint8_t>(change.flow.outbound) &&
                   slot(Answer::InboundFlow).value ==
                       static_cast<std::uint8_t>(change.flow.inbound);
    }
    return false;
}

void NetworkDevice::Finish(bool taken, TimePoint now) {
    const Change change = changes_.front();
    changes_.pop_front();
    switch (change.kind) {
        case Change::Kind::Settings:
            if (taken) {
                settings_ = change.settings;
            } else {
                // Refused in part: the server goes back to what the channel
                // holds.
                SendSettings(settings_);
            }
            break;
        case Change::Kind::Outputs:
            if (taken) outputs_ = change.outputs;
            break;
        case Change::Kind::Break:
            if (taken) break_on_ = change.on;
            break;
        case Change::Kind::Flow:
            if (taken) {
                flow_ = change.flow;
            } else {
                SendFlow(flow_);
            }
            break;
    }
    client_.ChangeAnswered(taken, now);
    // The channel may have asked for more, or lost the connection, on
    // hearing it.
    AskNext(now);
    Flush();
}

void NetworkDevice::FailChanges(TimePoint now) {
    std::deque<Change> failed;
    failed.swap(changes_);
    for (std::size_t i = 0; i < failed.size(); ++i) client_.ChangeAnswered(false, now);
}

// --- What the channel asks ---

DeviceAnswer NetworkDevice::ApplySettings(const LineSettings& settings) {
    if (state_ != State::Up) {
        // Not connected (the channel starting): what it holds goes to the
        // server once connected.
        settings_ = settings;
        return DeviceAnswer::Failed;
    }
    Change change;
    change.kind = Change::Kind::Settings;
    change.settings = settings;
    return Queue(change);
}

DeviceAnswer NetworkDevice::SetOutputs(ModemOutputs outputs) {
    if (state_ != State::Up) {
        outputs_ = outputs;
        return DeviceAnswer::Failed;
    }
    Change change;
    change.kind = Change::Kind::Outputs;
    change.outputs = outputs;
    return Queue(change);
}

DeviceAnswer NetworkDevice::SetBreak(bool on) {
    if (state_ != State::Up) {
        break_on_ = on;
        return AnswerOf(!on);
    }
    Change change;
    change.kind = Change::Kind::Break;
    change.on = on;
    return Queue(change);
}

DeviceAnswer NetworkDevice::SetLoopback(bool on) {
    return AnswerOf(!on);  // the protocol has no message for it
}

DeviceAnswer NetworkDevice::ApplyFlow(const FlowControl& flow) {
    const std::optional<rfc2217::FlowModes> modes = rfc2217::FlowModesOf(flow);
    if (!modes) return DeviceAnswer::Failed;
    if (state_ != State::Up) {
        flow_ = *modes;
        return AnswerOf(*modes == rfc2217::FlowModes{});
    }
    Change change;
    change.kind = Change::Kind::Flow;
    change.flow = *modes;
    return Queue(change);
}

void NetworkDevice::PurgeReceive() {
    if (state_ != State::Up) return;
    Send(rfc2217::PurgeData(rfc2217::Purge::Receive));
    Flush();
}

void NetworkDevice::PurgeTransmit() {
    // What the socket has taken is on its way; the server empties what it
    // holds and has not sent yet.
    if (state_ != State::Up) return;
    Send(rfc2217::PurgeData(rfc2217::Purge::Transmit));
    Flush();
}

void NetworkDevice::HoldReceive(bool hold) {
    receive_held_ = hold;
    if (state_ != State::Up) return;
    Send(hold ? rfc2217::FlowControlSuspend() : rfc2217::FlowControlResume());
    Flush();
}

bool NetworkDevice::Sending() const {
    if (out_sent_ < out_.size()) return true;
    if (state_ != State::Up) return false;
    int unsent = 0;
    return ioctl(fd_.get(), TIOCOUTQ, &unsent) == 0 && unsent > 0;
}

std::size_t NetworkDevice::TransmitBacklog() const {
    return out_.size() - out_sent_;
}

void NetworkDevice::TransmitReady() {
    transmit_ready_ = true;
    PumpTransmit();
}

}  // namespace portbios
