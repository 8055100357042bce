// One client's session on a served port: the server's side of the COM port
// option, on the server's end of the Telnet stream (session.h). Pure: it
// reads the bytes the client sent, drives the port it serves through
// SessionPort, and gathers what to send back in Output(); the connection is
// someone else's.
//
// The client's settings (rate, data size, parity, stop size) become the far
// end's, its DTR and RTS the far end's outputs, its breaks the far end's.
// Every request is answered with the value the port now holds, so a setting
// the port cannot take comes back as the one it keeps. What the line brings
// goes out as data, its errors and breaks as NOTIFY-LINESTATE and the far
// end's inputs as NOTIFY-MODEMSTATE, each under the client's mask.
//
// What the session holds for the client is bounded by kMaxOutputBytes, one
// bound for all of it: data beyond it, waiting to be sent or held while the
// client has suspended it (FLOWCONTROL-SUSPEND), is dropped and counted, as
// a line's characters are lost at a full buffer. PURGE-DATA of the receive
// buffer drops what is held for a suspended client. The line and modem state the client
// is told of are not dropped but folded: while the output is full, each
// kind waits as one notification (the line state's bits ORed, the modem's
// latest state with its change bits ORed) that is queued once the client
// has taken enough. The answers are not dropped either: the port stops
// reading a client whose output is full, so they stay within one read's
// worth above the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "portbios/rfc2217/messages.h"
#include "portbios/rfc2217/session.h"
#include "portbios/serial/line_settings.h"
#include "portbios/serial/line_signals.h"

namespace portbios::rfc2217 {

// What a session drives: the far end of the channel that the client is
// plugged into.
class SessionPort {
public:
    virtual LineSettings Settings() const = 0;
    virtual void ApplySettings(const LineSettings& settings) = 0;
    virtual ModemOutputs Outputs() const = 0;
    virtual void SetOutputs(ModemOutputs outputs) = 0;
    // The far end's inputs as they now stand.
    virtual ModemInputs Inputs() const = 0;
    virtual void SetBreak(bool on) = 0;
    // Data the client wrote, for the line.
    virtual void Write(std::span<const std::uint8_t> data) = 0;
    // PURGE-DATA: what the line brought and the client has not had, what
    // the client wrote and the line has not taken.
    virtual void Purge(bool received, bool to_send) = 0;
    // A change the client made, in words, for the trace: "rate 19200".
    virtual void Changed(const std::string& what) = 0;

protected:
    ~SessionPort() = default;
};

// The flow control the client asked the far end to carry out.
struct SessionFlow {
    Control outbound = Control::OutboundNone;
    Control inbound = Control::InboundNone;
};

class ServerSession {
public:
    // What may wait to go to a client that does not read: some six seconds
    // of the line at 115200 bit/s; the client is not read meanwhile.
    static constexpr std::size_t kMaxOutputBytes = 64 * 1024;

    // Opened: the server's offers are queued.
    explicit ServerSession(SessionPort& port);

    // A new connection: everything forgotten, the offers queued again.
    void Open();
    // The client's bytes, in pieces of any size.
    void Feed(std::span<const std::uint8_t> input);

    // From the line, for the client; gives how many of its bytes were
    // dropped (the client's bound full).
    std::size_t Data(std::span<const std::uint8_t> data);
    // Line state bits (rfc2217::line_state) of what the line brought.
    void LineState(std::uint8_t bits);
    // The far end's inputs changed from `was` to what the port's Inputs now
    // gives.
    void InputsChanged(ModemInputs was);

    // The client agreed to the COM port option.
    bool Agreed() const { return session_.ComPortOn(); }
    const SessionFlow& flow() const { return flow_; }
    // The client asked the server to stop sending it data
    // (FLOWCONTROL-SUSPEND) and has not resumed.
    bool Suspended() const { return suspended_; }
    // The line's data bytes dropped for this client since it came: beyond
    // the bound, held or waiting.
    std::uint64_t dropped_bytes() const { return dropped_bytes_; }

    // What to send, in order; `bytes` of it have been sent.
    std::span<const std::uint8_t> Output() const { return session_.Output(); }
    void Written(std::size_t bytes);

private:
    void Handle(const Incoming& incoming);
    void HandleComPort(const OptionMessage& message);
    void Answer(Command command, std::uint32_t value);
    void SetControl(std::uint8_t value);
    void SendModemState(std::uint8_t state);
    // Room in the output for what the line brings the client.
    bool OutputFull() const { return session_.Output().size() >= kMaxOutputBytes; }
    // The notifications folded while the output was full, queued.
    void SendFolded();
    std::uint8_t ParityCodeNow() const;

    SessionPort& port_;
    Session session_;
    std::vector<Incoming> incoming_;
    std::vector<std::uint8_t> held_;  // data for the client while it is suspended
    SessionFlow flow_;
    bool suspended_ = false;
    bool break_on_ = false;
    bool agreed_told_ = false;  // the first modem state has gone out
    std::uint64_t dropped_bytes_ = 0;
    std::uint8_t line_mask_ = 0xFF;
    std::uint8_t modem_mask_ = 0xFF;
    std::uint8_t folded_line_state_ = 0;  // bits not yet told, ORed
    bool modem_folded_ = false;           // a modem state waits to be told
    std::uint8_t folded_modem_deltas_ = 0;
};

}  // namespace portbios::rfc2217
