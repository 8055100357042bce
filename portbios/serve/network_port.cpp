#include "portbios/serve/network_port.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "portbios/rfc2217/address.h"
#include "portbios/rfc2217/server_messages.h"

namespace portbios::serve {
namespace {

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::size_t kReadChunkBytes = 4096;
constexpr int kBacklog = 4;

std::string AddressText(const sockaddr* address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    std::uint16_t port = 0;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
        port = ntohs(v4->sin_port);
        return std::string(text.data()) + ":" + std::to_string(port);
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
        port = ntohs(v6->sin6_port);
        std::string bracketed = "[";
        bracketed += text.data();
        bracketed += "]:";
        bracketed += std::to_string(port);
        return bracketed;
    }
    return "?";
}

bool IsLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) != 0;
    }
    return false;
}

// The line status error bits of a character, as the option reports them.
std::uint8_t LineStateOf(std::uint8_t errors) {
    return errors & (rfc2217::line_state::kParityError | rfc2217::line_state::kFramingError |
                     rfc2217::line_state::kOverrun);
}

}  // namespace

std::optional<ListenTarget> ParseListenTarget(const std::string& target) {
    const std::optional<rfc2217::PortAddress> address = rfc2217::ParsePortAddress(target);
    if (!address) return std::nullopt;
    // No host: loopback only; port 0: one the system picks.
    return ListenTarget{.host = address->host.empty() ? "127.0.0.1" : address->host,
                        .tcp_port = address->tcp_port};
}

NetworkPort::NetworkPort(const std::string& target, std::uint16_t port,
                         const LineSettings& settings, const LineEventSink& events,
                         std::vector<ServeNotice>& notices, EventLoop& loop)
    : FarEnd(port, settings, events),
      loop_(loop),
      negotiation_(loop, [this](TimePoint now) { Advance(now); }) {
    const std::optional<ListenTarget> parsed = ParseListenTarget(target);
    if (!parsed) {
        throw std::runtime_error(target + ": not a place to serve a port (rfc2217://ADDRESS:PORT)");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(parsed->tcp_port);
    if (const int error = getaddrinfo(parsed->host.c_str(), service.c_str(), &hints, &found)) {
        throw std::runtime_error(target + ": " + gai_strerror(error));
    }
    std::string fault = "the host has no address";
    for (const addrinfo* info = found; info != nullptr && !listen_.valid(); info = info->ai_next) {
        UniqueFd fd(socket(info->ai_family, info->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           info->ai_protocol));
        if (!fd.valid()) {
            fault = std::strerror(errno);
            continue;
        }
        const int on = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd.get(), info->ai_addr, info->ai_addrlen) != 0 ||
            listen(fd.get(), kBacklog) != 0) {
            fault = std::strerror(errno);
            continue;
        }
        if (!IsLoopback(info->ai_addr)) {
            notices.push_back({.text = "port " + std::to_string(port) + " is served on " +
                                       AddressText(info->ai_addr) +
                                       ", which is reachable beyond this machine"});
        }
        listen_ = std::move(fd);
    }
    freeaddrinfo(found);
    if (!listen_.valid()) throw std::runtime_error(target + ": cannot listen: " + fault);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    where_ = AddressText(reinterpret_cast<const sockaddr*>(&bound));
    tcp_port_ = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                    : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    loop_.Add(listen_.get(), {.read = true, .write = false}, [this](IoReady, TimePoint now) {
        now_ = now;
        Accept(now);
    });
}

NetworkPort::~NetworkPort() {
    if (conn_.valid()) loop_.Remove(conn_.get());
    loop_.Remove(listen_.get());
}

std::size_t NetworkPort::Unsent() const {
    return session_ ? session_->Output().size() - sent_ : 0;
}

void NetworkPort::Sync() {
    if (!conn_.valid()) return;
    const bool room = ToLineRoom() > 0 && Unsent() < Rfc2217Session::kMaxOutputBytes;
    loop_.Change(conn_.get(), {.read = room, .write = Unsent() > 0});
}

void NetworkPort::OnClientReady(IoReady ready, TimePoint now) {
    now_ = now;
    if (Unsent() > 0) WriteClient(now);
    if (conn_.valid() && (ready.readable || ready.hung_up)) ReadClient(now);
    Sync();
}

void NetworkPort::Accept(TimePoint now) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        UniqueFd fd(accept4(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length,
                            SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) return;  // none waiting, or it went before it was taken
        const std::string peer = AddressText(reinterpret_cast<const sockaddr*>(&address));
        if (conn_.valid()) {
            const std::string busy = "port " + std::to_string(port_) +
                                     " is in use by another client (" + peer_ + ")\r\n";
            // One try: a client that cannot take a line of text is closed all
            // the same.
            [[maybe_unused]] const ssize_t sent =
                send(fd.get(), busy.data(), busy.size(), MSG_NOSIGNAL);
            Tell(LineEventKind::ClientRefused, now, peer);
            continue;
        }
        const int on = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        conn_ = std::move(fd);
        loop_.Add(conn_.get(), {.read = true, .write = false},
                  [this](IoReady ready, TimePoint at) { OnClientReady(ready, at); });
        peer_ = peer;
        accepted_at_ = now;
        negotiation_.At(accepted_at_ + kNegotiationLimit);
        sent_ = 0;
        xoff_held_ = false;
        session_ = std::make_unique<Rfc2217Session>(static_cast<SessionPort&>(*this));
        // A program that opens a serial port raises DTR and RTS.
        SetFarOutputs({.dtr = true, .rts = true});
        session_->ModemState(inputs_);
        session_->Start();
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
        Close(now, "closed by the client");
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
    std::vector<std::uint8_t>& output = session_->Output();
    while (sent_ < output.size()) {
        const ssize_t sent = send(conn_.get(), output.data() + sent_, output.size() - sent_,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) Close(now, std::strerror(errno));
            break;
        }
        sent_ += static_cast<std::size_t>(sent);
    }
    if (!session_) return;
    // Sent bytes go from the front now and then, not at every write.
    if (sent_ == output.size()) {
        output.clear();
        sent_ = 0;
    } else if (sent_ >= kReadChunkBytes) {
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(sent_));
        sent_ = 0;
    }
}

void NetworkPort::Close(TimePoint now, const std::string& why) {
    loop_.Remove(conn_.get());
    negotiation_.Cancel();
    conn_.Reset();
    session_.reset();
    sent_ = 0;
    xoff_held_ = false;
    ResetFarEnd();
    Tell(LineEventKind::ClientDisconnected, now, peer_ + ": " + why);
    peer_.clear();
}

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
    switch (session_->flow().outbound) {
        case rfc2217::Control::OutboundHardware:
            return !inputs_.cts;
        case rfc2217::Control::OutboundXonXoff:
            return xoff_held_;
        default:
            return false;
    }
}

void NetworkPort::Received(std::uint8_t byte, std::uint8_t errors, TimePoint at) {
    now_ = std::max(now_, at);
    if (!session_) return;  // no one is plugged in: the character is gone
    if (const std::uint8_t state = LineStateOf(errors)) session_->LineState(state);
    if (session_->flow().outbound == rfc2217::Control::OutboundXonXoff &&
        (byte == kXon || byte == kXoff)) {
        const bool was_held = xoff_held_;
        xoff_held_ = byte == kXoff;
        if (was_held && !xoff_held_ && far_) far_->TransmitReady();
        Sync();
        return;
    }
    session_->Data(std::span<const std::uint8_t>(&byte, 1));
    Sync();
}

void NetworkPort::ReceivedBlock(std::span<const std::uint8_t> bytes, TimePoint at) {
    for (const std::uint8_t byte : bytes) Received(byte, 0, at);
}

void NetworkPort::BreakReceived(TimePoint at) {
    now_ = std::max(now_, at);
    if (session_) session_->LineState(rfc2217::line_state::kBreak);
    Sync();
}

void NetworkPort::InputsChanged(ModemInputs inputs, TimePoint at) {
    now_ = std::max(now_, at);
    const bool cts_rose = inputs.cts && !inputs_.cts;
    inputs_ = inputs;
    if (session_) session_->ModemState(inputs);
    if (cts_rose && far_) far_->TransmitReady();
    Sync();
}

void NetworkPort::Purge(bool received, bool to_send) {
    if (to_send) {
        PurgeToLine();
        if (far_) far_->PurgeTransmit();
    }
    // What the line brought is in the session's output among the answers:
    // it goes out, as bytes already on their way to the client would.
    (void)received;
}

void NetworkPort::Changed(const std::string& what) {
    Tell(LineEventKind::ClientSettings, now_, what);
}

}  // namespace portbios::serve
