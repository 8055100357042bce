// A port served over RFC 2217 on a TCP port: one client at a time, the
// server's side of the session in rfc2217/server_session.h.
//
// Only a loopback address is listened on unless the target names another
// (then the port tells a notice at its start). A second client is told the
// port is taken, in Telnet's plain text, and closed; a client that has not
// agreed to the COM port option within kNegotiationLimit is closed. A client
// that connects raises the far end's DTR and RTS, as opening a serial port
// does; when it goes, the far end is as it was before it came.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "portbios/base/unique_fd.h"
#include "portbios/rfc2217/server_session.h"
#include "portbios/serial/port_target.h"
#include "portbios/serve/far_end.h"

namespace portbios::serve {

// How long a client has to agree the options before it is closed: a real
// client agrees within a round trip, and one that says nothing for this long
// (a port scan, a plain TCP client on the wrong port) holds the port no
// longer.
inline constexpr std::chrono::seconds kNegotiationLimit{10};

class NetworkPort final : public FarEnd, private rfc2217::SessionPort {
public:
    // Listens at once where `target` (of kind Network) says; throws
    // std::runtime_error when it cannot.
    NetworkPort(const ServeTarget& target, std::uint16_t port, const LineSettings& settings,
                const LineEventSink& events, std::vector<ServeNotice>& notices, EventLoop& loop);
    ~NetworkPort() override;

    // While a client has not agreed to the option: when it is closed for it.
    std::optional<TimePoint> NextDeadline() const;
    // What is due by `now` (its timer): a client that negotiated nothing goes.
    void Advance(TimePoint now);
    bool Active() const override { return conn_.valid(); }
    std::string Where() const override { return where_; }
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
    // The client's socket in the loop's wait with what it now waits for:
    // read while what it writes has room and what it is sent does not pile
    // up (both stay bounded), written while something is unsent.
    void Sync();
    void OnClientReady(IoReady ready, TimePoint now);
    void Accept(TimePoint now);
    void ReadClient(TimePoint now);
    void WriteClient(TimePoint now);
    void Close(TimePoint now, const std::string& why);
    std::size_t Unsent() const;

    EventLoop& loop_;
    Timer negotiation_;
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
    TimePoint now_{};         // of the last thing the daemon told
    bool xoff_held_ = false;  // the channel sent XOFF to a far end on XON/XOFF
};

}  // namespace portbios::serve
