// A port served over RFC 2217 on a TCP port: one client at a time, the
// server's side of the session in rfc2217/server_session.h.
//
// Only a loopback address is listened on unless the target names another
// (then the port tells a notice at its start). A second client is told the
// port is taken, in Telnet's plain text, and closed; a client that has not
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
#include <string>

#include "portbios/base/unique_fd.h"
#include "portbios/rfc2217/server_session.h"
#include "portbios/serial/port_target.h"
#include "portbios/serve/far_end.h"
#include "portbios/tcp/tcp_socket.h"

namespace portbios::serve {

// How long a client has to agree the options before it is closed: a real
// client agrees within a round trip, and one that says nothing for this long
// (a port scan, a plain TCP client on the wrong port) holds the port no
// longer.
inline constexpr std::chrono::seconds kNegotiationLimit{10};
inline constexpr std::chrono::seconds kFirstListenRetry{1};
inline constexpr std::chrono::seconds kLongestListenRetry{60};

class NetworkPort final : public FarEnd, private rfc2217::SessionPort {
public:
    // Listens at once where `target` (of kind Network) says, or is at fault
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
    std::unique_ptr<rfc2217::ServerSession> session_;
    TimePoint accepted_at_{};
    TimePoint now_{};             // of the last thing the daemon told
    bool xoff_held_ = false;      // the channel sent XOFF to a far end on XON/XOFF
    bool client_closed_ = false;  // the client sent its FIN; what it wrote drains
};

}  // namespace portbios::serve
