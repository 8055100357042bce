#include "portbios/serve/network_port.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "portbios/base/log.h"
#include "portbios/rfc2217/server_messages.h"
#include "portbios/serial/register_bits.h"
#include "portbios/tcp/tcp_socket.h"

namespace portbios::serve {
namespace {

// One read takes at most a page, as much as the line may have waiting.
constexpr std::size_t kReadChunkBytes = 4096;
// A served port takes one client at a time; a few more wait in the kernel
// to be told they are refused, instead of finding the port closed.
constexpr int kBacklog = 4;
// How long the listener rests after descriptors ran out at accept.
constexpr auto kAcceptRest = std::chrono::milliseconds(250);

// The line status error bits of a character, as the option reports them.
std::uint8_t LineStateOf(std::uint8_t errors) {
    // Zero means there is nothing to report, which Received relies on. A break is not among these
    // bits, as BreakReceived reports it by itself.
    return errors & (rfc2217::line_state::kParityError | rfc2217::line_state::kFramingError |
                     rfc2217::line_state::kOverrun);
}

// RFC 2217's COM port option: the server's session.
class ComPortStream final : public ClientStream {
public:
    explicit ComPortStream(rfc2217::SessionPort& port) : session_(port) {}
    void Feed(std::span<const std::uint8_t> input) override { session_.Feed(input); }
    std::size_t Data(std::span<const std::uint8_t> data) override { return session_.Data(data); }
    void LineState(std::uint8_t bits) override { session_.LineState(bits); }
    void InputsChanged(ModemInputs was) override { session_.InputsChanged(was); }
    bool Agreed() const override { return session_.Agreed(); }
    rfc2217::Control Outbound() const override { return session_.flow().outbound; }
    std::uint64_t dropped_bytes() const override { return session_.dropped_bytes(); }
    std::span<const std::uint8_t> Output() const override { return session_.Output(); }
    void Written(std::size_t bytes) override { session_.Written(bytes); }

private:
    rfc2217::ServerSession session_;
};

// Plain bytes both ways, under the same bound toward the client as RFC
// 2217's; nothing else is said either way.
class PlainStream final : public ClientStream {
public:
    explicit PlainStream(rfc2217::SessionPort& port) : port_(port) {}
    void Feed(std::span<const std::uint8_t> input) override { port_.Write(input); }
    std::size_t Data(std::span<const std::uint8_t> data) override {
        constexpr std::size_t kMax = rfc2217::ServerSession::kMaxOutputBytes;
        const std::size_t room = kMax - std::min(kMax, output_.size());
        const std::size_t kept = std::min(room, data.size());
        output_.Append(data.first(kept));
        dropped_bytes_ += data.size() - kept;
        return data.size() - kept;
    }
    void LineState(std::uint8_t /*bits*/) override {}
    void InputsChanged(ModemInputs /*was*/) override {}
    bool Agreed() const override { return true; }
    rfc2217::Control Outbound() const override { return rfc2217::Control::OutboundNone; }
    std::uint64_t dropped_bytes() const override { return dropped_bytes_; }
    std::span<const std::uint8_t> Output() const override { return output_.Bytes(); }
    void Written(std::size_t bytes) override { output_.Written(bytes); }

private:
    rfc2217::SessionPort& port_;
    rfc2217::OutputQueue output_;
    std::uint64_t dropped_bytes_ = 0;
};

}  // namespace

NetworkPort::NetworkPort(const ServeTarget& target, std::uint16_t port,
                         const LineSettings& settings, const LineEventSink& events,
                         std::vector<ServeNotice>& notices, EventLoop& loop)
    : FarEnd(port, settings, events),
      loop_(loop),
      negotiation_(loop, [this](TimePoint now) { Advance(now); }),
      finished_(loop,
                [this](TimePoint now) {
                    if (client_closed_) Close(now, "closed by the client");
                }),
      retry_(loop, [this](TimePoint now) { RetryListen(now); }),
      resolved_(tcp::Resolve(target.listen.host, std::to_string(target.listen.tcp_port),
                             tcp::Use::Listen)),
      target_text_(target.text),
      accept_rest_(
          loop, [this](TimePoint) { loop_.Change(listen_.get(), {.read = true, .write = false}); }),
      plain_(target.kind == ServeTarget::Kind::Raw) {
    if (resolved_.addresses.empty()) throw std::runtime_error(target.text + ": " + resolved_.error);
    const std::string fault = Listen(notices);
    if (fault.empty()) return;
    // Served all the same, at fault, until the address is free.
    fault_ = "cannot listen: " + fault;
    where_ = resolved_.addresses.front().Text();
    tcp_port_ = target.listen.tcp_port;
    portbios::Log("%s on %s: %s; trying again every %lld s at most", Name().c_str(),
                  target_text_.c_str(), fault_.c_str(),
                  static_cast<long long>(kLongestListenRetry.count()));
    retry_.At(loop_.ReadClock() + retry_after_);
}

std::string NetworkPort::Listen(std::vector<ServeNotice>& notices) {
    std::string fault;
    for (const tcp::Address& address : resolved_.addresses) {
        tcp::Opened listening = tcp::Listen(address, kBacklog);
        if (!listening.fd.valid()) {
            fault = std::strerror(listening.error);
            continue;
        }
        if (!address.Loopback()) {
            notices.push_back({.text = Name() + " is served on " + address.Text() +
                                       ", which is reachable beyond this machine"});
        }
        listen_ = std::move(listening.fd);
        break;
    }
    if (!listen_.valid()) return fault;
    const tcp::Address bound = tcp::LocalAddress(listen_.get());
    where_ = bound.Text();
    tcp_port_ = bound.tcp_port();
    loop_.Add(listen_.get(), {.read = true, .write = false}, [this](IoReady, TimePoint now) {
        now_ = now;
        Accept(now);
    });
    return {};
}

void NetworkPort::RetryListen(TimePoint now) {
    std::vector<ServeNotice> notices;
    if (!Listen(notices).empty()) {
        retry_after_ = std::min(2 * retry_after_, kLongestListenRetry);
        retry_.At(now + retry_after_);
        return;
    }
    fault_.clear();
    retry_after_ = kFirstListenRetry;
    portbios::Log("%s on %s: listening on %s", Name().c_str(), target_text_.c_str(),
                  where_.c_str());
    for (const ServeNotice& notice : notices) portbios::Log("warning: %s", notice.text.c_str());
}

NetworkPort::~NetworkPort() {
    if (conn_.valid()) loop_.Remove(conn_.get());
    if (listen_.valid()) loop_.Remove(listen_.get());
}

std::size_t NetworkPort::Unsent() const {
    return session_ ? session_->Output().size() : 0;
}

void NetworkPort::Sync() {
    if (!conn_.valid()) return;
    const bool room = ToLineRoom() > 0 && Unsent() < rfc2217::ServerSession::kMaxOutputBytes;
    loop_.Change(conn_.get(),
                 {.read = room && !client_closed_, .write = Unsent() > 0 && !client_closed_});
}

void NetworkPort::OnClientReady(IoReady ready, TimePoint now) {
    now_ = now;
    // A reset or an error is told whatever the port waits for, even with no
    // room to read: the connection is closed now, not once the line drains.
    if (ready.hung_up) {
        Broken(now);
        return;
    }
    if (Unsent() > 0 && !client_closed_) WriteClient(now);
    if (conn_.valid() && ready.readable && !client_closed_) ReadClient(now);
    Sync();
}

void NetworkPort::Broken(TimePoint now) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(conn_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    Close(now, error != 0 ? std::strerror(error) : "hung up");
}

void NetworkPort::ToLineCarried() {
    if (client_closed_) finished_.At(loop_.now());
}

void NetworkPort::Accept(TimePoint now) {
    for (;;) {
        tcp::Address address;
        UniqueFd fd = tcp::Accept(listen_.get(), address);
        if (!fd.valid() && (errno == EMFILE || errno == ENFILE)) {
            // Accepting again at once would find the same, and spin: the
            // listener rests, its newcomers wait in the backlog.
            if (accepts_short_++ == 0) {
                Log("%s: cannot accept a client: %s; its listener rests while descriptors "
                    "are short",
                    Name().c_str(), std::strerror(errno));
            }
            loop_.Change(listen_.get(), {.read = false, .write = false});
            accept_rest_.At(now + kAcceptRest);
            return;
        }
        if (!fd.valid()) return;  // none waiting, or it went before it was taken
        if (accepts_short_ > 0) {
            Log("%s: descriptors are to be had again; its listener rested %llu times",
                Name().c_str(), static_cast<unsigned long long>(accepts_short_));
            accepts_short_ = 0;
        }
        const std::string peer = address.Text();
        if (conn_.valid()) {
            const std::string busy = Name() + " is in use by another client (" + peer_ + ")\r\n";
            // One try: a client that cannot take a line of text is closed all
            // the same.
            [[maybe_unused]] const ssize_t sent =
                send(fd.get(), busy.data(), busy.size(), MSG_NOSIGNAL);
            Tell(LineEventKind::ClientRefused, now, peer);
            continue;
        }
        conn_ = std::move(fd);
        loop_.Add(conn_.get(), {.read = true, .write = false},
                  [this](IoReady ready, TimePoint at) { OnClientReady(ready, at); });
        peer_ = peer;
        accepted_at_ = now;
        accepted_wall_ = std::chrono::system_clock::now();
        xoff_held_ = false;
        if (plain_) {
            session_ = std::make_unique<PlainStream>(static_cast<SessionPort&>(*this));
        } else {
            negotiation_.At(accepted_at_ + kNegotiationLimit);
            // Its offers queued.
            session_ = std::make_unique<ComPortStream>(static_cast<SessionPort&>(*this));
        }
        // A program that opens a serial port raises DTR and RTS.
        SetFarOutputs({.dtr = true, .rts = true});
        Tell(LineEventKind::ClientConnected, now, peer_);
        WriteClient(now);
        Sync();
    }
}

void NetworkPort::ReadClient(TimePoint now) {
    std::array<std::uint8_t, kReadChunkBytes> chunk{};
    const std::size_t room = std::min(chunk.size(), ToLineRoom());
    if (room == 0) return;
    const ssize_t got = recv(conn_.get(), chunk.data(), room, 0);
    if (got == 0) {
        // What it sent still goes on the line; the line says when it has
        // (at once, when it is idle).
        client_closed_ = true;
        if (ToLineEmpty()) {
            finished_.At(now);
        } else if (endpoint_) {
            endpoint_->TransmitReady();
        }
        return;
    }
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Close(now, std::strerror(errno));
        }
        return;
    }
    session_->Feed(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
    if (Unsent() > 0) WriteClient(now);
}

void NetworkPort::WriteClient(TimePoint now) {
    while (session_ && !session_->Output().empty()) {
        const std::span<const std::uint8_t> output = session_->Output();
        const ssize_t sent =
            send(conn_.get(), output.data(), output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) Close(now, std::strerror(errno));
            return;
        }
        session_->Written(static_cast<std::size_t>(sent));
    }
}

void NetworkPort::Close(TimePoint now, const std::string& why) {
    const std::uint64_t unread = session_ ? session_->dropped_bytes() : 0;
    const std::size_t dropped = DropToLine();
    loop_.Remove(conn_.get());
    negotiation_.Cancel();
    finished_.Cancel();
    client_closed_ = false;
    conn_.Reset();
    session_.reset();
    xoff_held_ = false;
    ResetFarEnd();
    std::string detail = peer_ + ": " + why;
    // What it did not read in time, lost as at a full buffer.
    if (unread > 0) detail += " (" + std::to_string(unread) + " bytes dropped unread)";
    // What it sent that the line had not carried yet.
    if (dropped > 0) detail += "; " + std::to_string(dropped) + " bytes for the line dropped";
    Tell(LineEventKind::ClientDisconnected, now, detail);
    peer_.clear();
}

// The limit runs only until the session has agreed; after that the port needs no timer.
std::optional<TimePoint> NetworkPort::NextDeadline() const {
    if (!session_ || session_->Agreed()) return std::nullopt;
    return accepted_at_ + kNegotiationLimit;
}

void NetworkPort::Advance(TimePoint now) {
    now_ = std::max(now_, now);
    if (session_ && !session_->Agreed() && now >= accepted_at_ + kNegotiationLimit) {
        Close(now, "nothing negotiated in " + std::to_string(kNegotiationLimit.count()) + " s");
    }
}

bool NetworkPort::TransmitHeld() const {
    if (!session_) return true;
    switch (session_->Outbound()) {
        case rfc2217::Control::OutboundHardware:
            return !inputs().cts;
        case rfc2217::Control::OutboundXonXoff:
            return xoff_held_;
        default:
            return false;
    }
}

void NetworkPort::Received(std::uint8_t byte, std::uint8_t errors, TimePoint at) {
    now_ = std::max(now_, at);
    if (!session_) return;  // no one is plugged in: the character is gone
    if (const std::uint8_t state = LineStateOf(errors); state != 0 && !client_closed_) {
        session_->LineState(state);
    }
    if (session_->Outbound() == rfc2217::Control::OutboundXonXoff &&
        (byte == software_flow::kXon || byte == software_flow::kXoff)) {
        const bool was_held = xoff_held_;
        xoff_held_ = byte == software_flow::kXoff;
        if (was_held && !xoff_held_ && endpoint_) endpoint_->TransmitReady();
        Sync();
        return;
    }
    if (client_closed_) return;  // it is sent nothing more: the character is gone
    const std::size_t dropped = session_->Data(std::span<const std::uint8_t>(&byte, 1));
    Delivered(1 - dropped, dropped, at, "toward the client");
    Sync();
}

void NetworkPort::BreakReceived(TimePoint at) {
    now_ = std::max(now_, at);
    if (session_ && !client_closed_) session_->LineState(rfc2217::line_state::kBreak);
    Sync();
}

void NetworkPort::InputsChangedFrom(ModemInputs before, TimePoint at) {
    now_ = std::max(now_, at);
    if (session_ && !client_closed_) session_->InputsChanged(before);
    Sync();
}

void NetworkPort::Purge(bool received, bool to_send) {
    if (to_send) {
        PurgeToLine();
        if (endpoint_) endpoint_->PurgeTransmit();
    }
    // What the line brought and was held for a suspended client the
    // session has dropped; what is in its output among the answers goes
    // out, as bytes already on their way to the client would.
    (void)received;
}

std::optional<ServedClient> NetworkPort::Client() const {
    if (!conn_.valid()) return std::nullopt;
    return ServedClient{.who = peer_,
                        .since = accepted_wall_,
                        .line = plain_ ? std::nullopt : std::optional<LineSettings>(settings_)};
}

void NetworkPort::ChannelSettings(const LineSettings& settings) {
    if (!plain_) return;
    // Kept when a client goes, too: the far end is the channel's match.
    defaults_ = settings;
    if (settings != settings_) SetFarSettings(settings);
}

void NetworkPort::Changed(const std::string& what) {
    // The session passes no time with a change, so the event takes the latest one this port was
    // told.
    Tell(LineEventKind::ClientSettings, now_, what);
}

}  // namespace portbios::serve
