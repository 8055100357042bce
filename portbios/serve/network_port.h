// A port served on a TCP port: one client at a time, speaking RFC 2217 (the
// server's side of the session in rfc2217/server_session.h) or plain bytes.
//
// A plain client's bytes go onto the line as they come and the line's come
// back to it, at the line's rate, with nothing negotiated: it sets no
// settings and no modem lines (the far end follows the channel's settings),
// and it is told no line or modem state. What waits for it is bounded as an
// RFC 2217 client's is, and what is beyond the bound is dropped and counted.
//
// Only a loopback address is listened on unless the target names another
// (then the port tells a notice at its start). A second client is told the
// port is taken, in plain text, and closed; an RFC 2217 client that has not
// agreed to the COM port option within kNegotiationLimit is closed. A client
// that connects raises the far end's DTR and RTS, as opening a serial port
// does; when it goes, the far end is as it was before it came.
//
// A client that closes its sending side (a FIN) has what it wrote carried
// onto the line all the same: it is sent nothing more, and the port is free
// again once the line has taken the last byte. A connection that is reset or
// fails is closed at once, whatever waits for the line: that is dropped, and
// counted.
//
// A port that cannot listen (another process holds the TCP port) is at
// fault: that is logged once, shown as its Fault, and listening is tried
// again after kFirstListenRetry, each time twice as long after, up to
// kLongestListenRetry; the rest of the adapter is served meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "portbios/base/unique_fd.h"
#include "portbios/rfc2217/server_session.h"
#include "portbios/serial/port_target.h"
#include "portbios/serve/far_end.h"
#include "portbios/tcp/tcp_socket.h"

namespace portbios::serve {

// What a client of a served TCP port speaks, between its socket and the far
// end: RFC 2217's COM port option, or plain bytes.
class ClientStream {
public:
    virtual ~ClientStream() = default;
    // What the client sent.
    virtual void Feed(std::span<const std::uint8_t> input) = 0;
    // What the line brought for it; how many of its bytes were dropped.
    virtual std::size_t Data(std::span<const std::uint8_t> data) = 0;
    // Line state bits (rfc2217::line_state) of what the line brought.
    virtual void LineState(std::uint8_t bits) = 0;
    // The far end's inputs changed from `was`.
    virtual void InputsChanged(ModemInputs was) = 0;
    // The client speaks as the port does: agreed to the option, or plain.
    virtual bool Agreed() const = 0;
    // What holds the far end's sending, as the client asked.
    virtual rfc2217::Control Outbound() const = 0;
    // The line's bytes dropped for this client since it came.
    virtual std::uint64_t dropped_bytes() const = 0;
    // What to send it, in order; `bytes` of it have been sent.
    virtual std::span<const std::uint8_t> Output() const = 0;
    virtual void Written(std::size_t bytes) = 0;
};

// How long a client has to agree the options before it is closed: a real
// client agrees within a round trip, and one that says nothing for this long
// (a port scan, a plain TCP client on the wrong port) holds the port no
// longer.
inline constexpr std::chrono::seconds kNegotiationLimit{10};
inline constexpr std::chrono::seconds kFirstListenRetry{1};
inline constexpr std::chrono::seconds kLongestListenRetry{60};

class NetworkPort final : public FarEnd, private rfc2217::SessionPort {
public:
    // Listens at once where `target` (of kind Network or Raw) says, or is at fault
    // until it can; throws std::runtime_error when the target names no
    // address.
    NetworkPort(const ServeTarget& target, std::uint16_t port, const LineSettings& settings,
                const LineEventSink& events, std::vector<ServeNotice>& notices, EventLoop& loop);
    ~NetworkPort() override;

    // While a client has not agreed to the option: when it is closed for it.
    std::optional<TimePoint> NextDeadline() const;
    // What is due by `now` (its timer): a client that negotiated nothing goes.
    void Advance(TimePoint now);
    bool Active() const override { return conn_.valid(); }
    std::string Where() const override { return where_; }
    std::string Fault() const override { return fault_; }
    std::string_view Kind() const override { return plain_ ? "tcp" : "rfc2217"; }
    std::string Place() const override { return where_; }
    std::optional<ServedClient> Client() const override;
    void ChannelSettings(const LineSettings& settings) override;
    // The TCP port it listens on (the one asked for, or the one the system
    // gave for port 0).
    std::uint16_t tcp_port() const { return tcp_port_; }

    // DeviceClient: what the line brings the far end.
    void Received(std::uint8_t byte, std::uint8_t errors, TimePoint at) override;
    void BreakReceived(TimePoint at) override;

private:
    // SessionPort
    LineSettings Settings() const override { return settings_; }
    void ApplySettings(const LineSettings& settings) override { SetFarSettings(settings); }
    ModemOutputs Outputs() const override { return outputs_; }
    void SetOutputs(ModemOutputs outputs) override { SetFarOutputs(outputs); }
    ModemInputs Inputs() const override { return inputs(); }
    void SetBreak(bool on) override { SetFarBreak(on); }
    void Write(std::span<const std::uint8_t> data) override { ToLine(data); }
    void Purge(bool received, bool to_send) override;
    void Changed(const std::string& what) override;

    bool TransmitHeld() const override;
    void InputsChangedFrom(ModemInputs before, TimePoint at) override;
    void RoomMade() override { Sync(); }
    void ToLineCarried() override;
    // The client's socket in the loop's wait with what it now waits for:
    // read while what it writes has room and what it is sent does not pile
    // up (both stay bounded), written while something is unsent.
    void Sync();
    // Listens on the first address that it can; what went wrong when none.
    std::string Listen(std::vector<ServeNotice>& notices);
    // Listening tried again (its timer).
    void RetryListen(TimePoint now);
    void OnClientReady(IoReady ready, TimePoint now);
    void Accept(TimePoint now);
    void ReadClient(TimePoint now);
    void WriteClient(TimePoint now);
    // The client goes; what it sent that waits for the line is dropped.
    void Close(TimePoint now, const std::string& why);
    // The connection was reset or failed: closed at once.
    void Broken(TimePoint now);
    std::size_t Unsent() const;

    EventLoop& loop_;
    Timer negotiation_;
    Timer finished_;  // the line carried all a client that closed had sent
    Timer retry_;     // listening tried again
    std::chrono::seconds retry_after_ = kFirstListenRetry;
    tcp::Resolved resolved_;
    std::string target_text_;
    std::string fault_;
    // Descriptors ran out at accept: the listener rests until it fires,
    // the times counted for the log.
    Timer accept_rest_;
    std::uint64_t accepts_short_ = 0;
    UniqueFd listen_;
    UniqueFd conn_;
    std::uint16_t tcp_port_ = 0;
    std::string where_;
    std::string peer_;
    // What the client speaks, while there is one.
    std::unique_ptr<ClientStream> session_;
    bool plain_ = false;  // plain bytes, not RFC 2217
    TimePoint accepted_at_{};
    std::chrono::system_clock::time_point accepted_wall_{};
    TimePoint now_{};             // of the last thing the daemon told
    bool xoff_held_ = false;      // the channel sent XOFF to a far end on XON/XOFF
    bool client_closed_ = false;  // the client sent its FIN; what it wrote drains
};

}  // namespace portbios::serve
