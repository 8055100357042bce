/*
 * Carries one client's Telnet stream to and from a SessionPort. Bytes given to Feed become
 * Incoming items, which are written to the port as data or applied to it as COM port messages;
 * answers are read back from the port after the change. In the other direction Data, LineState and
 * InputsChanged queue what the line brings, subject to one bound on the output and to the client's
 * suspension. Written has to be called as output is sent, since it makes the room and releases the
 * notifications folded while there was none.
 */
#include "portbios/rfc2217/server_session.h"

#include <algorithm>
#include <limits>
#include <string>

#include "portbios/rfc2217/server_messages.h"
#include "portbios/serial/line_settings.h"

namespace portbios::rfc2217 {
namespace {

constexpr const char kSignature[] = "portbiosd served port";

// InputsChanged tests this byte against the modem_state constants, so Bits has to keep to their
// layout.
std::uint8_t ModemBits(ModemInputs inputs) {
    return inputs.Bits();
}

}  // namespace

// The session's queue has no bound of its own: what the client is owed is
// bounded here (its data) and by the port that stops reading it (its
// answers).
ServerSession::ServerSession(SessionPort& port)
    : port_(port), session_(Role::Server, std::numeric_limits<std::size_t>::max(), kSignature) {}

// Only the session's own state is reset: the port keeps the settings and outputs an earlier client
// gave it. Both masks start with all bits set, so a client that sends no mask is told of every
// change.
void ServerSession::Open() {
    session_.Open();
    held_.clear();
    flow_ = {};
    suspended_ = false;
    break_on_ = false;
    agreed_told_ = false;
    dropped_bytes_ = 0;
    line_mask_ = 0xFF;
    modem_mask_ = 0xFF;
    folded_line_state_ = 0;
    modem_folded_ = false;
    folded_modem_deltas_ = 0;
}

void ServerSession::Written(std::size_t bytes) {
    session_.Written(bytes);
    // The sent bytes must be taken off first, or the fullness test would still see the old size
    // and the folded notifications would go on waiting.
    if (!OutputFull()) SendFolded();
}

void ServerSession::SendFolded() {
    if (folded_line_state_ != 0) {
        // Masked a second time, as the client may have set a narrower mask since the bits were
        // folded; if nothing is left, nothing is sent.
        const auto masked = static_cast<std::uint8_t>(folded_line_state_ & line_mask_);
        folded_line_state_ = 0;
        if (masked != 0) Answer(Command::NotifyLineState, masked);
    }
    if (modem_folded_) {
        modem_folded_ = false;
        // The levels are read now and only the change bits come from the fold. If CTS fell and
        // rose again while the output was full, the client gets 0x10 | 0x01 = 0x11: CTS is on, and
        // it has changed.
        SendModemState(static_cast<std::uint8_t>(ModemBits(port_.Inputs()) | folded_modem_deltas_));
        folded_modem_deltas_ = 0;
    }
}

void ServerSession::Feed(std::span<const std::uint8_t> input) {
    incoming_.clear();
    session_.Feed(input, incoming_);
    // The items are handled in the order they arrived, so data sent before a setting reaches the
    // port before that setting does. The port must not call Feed from inside these calls, because
    // that would clear the vector being walked.
    for (const Incoming& incoming : incoming_) Handle(incoming);
    incoming_.clear();
}

void ServerSession::Handle(const Incoming& incoming) {
    switch (incoming.kind) {
        case Incoming::Kind::Data:
            port_.Write(incoming.bytes);
            return;
        case Incoming::Kind::Message:
            HandleComPort(incoming.message);
            return;
        case Incoming::Kind::ComPortAgreed:
            // The flag keeps this first report to one per connection, even if the option is turned
            // off and agreed again.
            if (!agreed_told_) {
                agreed_told_ = true;
                SendModemState(ModemBits(port_.Inputs()));
            }
            return;
        case Incoming::Kind::ComPortRefused:
            return;
    }
}

void ServerSession::Answer(Command command, std::uint32_t value) {
    session_.SendMessage(ServerAnswer(command, value));
}

std::uint8_t ServerSession::ParityCodeNow() const {
    return ParityCode(port_.Settings().parity);
}

void ServerSession::HandleComPort(const OptionMessage& message) {
    // A working copy: each case alters one field and hands the whole back, so the other settings
    // stay as they are. The port is called only when the value differs, and the answer reads
    // port_.Settings() afresh to show what it really took.
    LineSettings settings = port_.Settings();
    const std::uint32_t value = message.value;
    switch (message.command) {
        case Command::Signature:
            return;  // the client's own (its request for ours the session answers)
        case Command::SetBaudRate: {
            const auto found = std::find(kRatesBaud.begin(), kRatesBaud.end(), value);
            // The rate is kept as its position in kRatesBaud, so a rate missing from the table
            // changes nothing. Zero is the client's question and is ruled out whatever the table
            // holds.
            if (value != 0 && found != kRatesBaud.end()) {
                settings.rate_index = static_cast<std::uint8_t>(found - kRatesBaud.begin());
                if (settings != port_.Settings()) {
                    port_.ApplySettings(settings);
                    port_.Changed("rate " + std::to_string(value));
                }
            }
            Answer(message.command, port_.Settings().rate_baud());
            return;
        }
        case Command::SetDataSize:
            // A size out of range falls through to the answer: at 8 bits, a request for 9 comes
            // back as 102, 8.
            if (value >= 5 && value <= 8 && value != settings.data_bits) {
                settings.data_bits = static_cast<std::uint8_t>(value);
                port_.ApplySettings(settings);
                port_.Changed("data_bits " + std::to_string(value));
            }
            Answer(message.command, port_.Settings().data_bits);
            return;
        case Command::SetParity: {
            // Stays empty for a code that matches none of the three, such as kParityMark or
            // kParitySpace; the parity is then left alone and the answer names the one in force.
            std::optional<Parity> parity;
            if (value == ParityCode(Parity::None)) parity = Parity::None;
            if (value == ParityCode(Parity::Odd)) parity = Parity::Odd;
            if (value == ParityCode(Parity::Even)) parity = Parity::Even;
            if (parity && *parity != settings.parity) {
                settings.parity = *parity;
                port_.ApplySettings(settings);
                port_.Changed(std::string("parity ") + ParityName(*parity));
            }
            Answer(message.command, ParityCodeNow());
            return;
        }
        case Command::SetStopSize: {
            // Works as for parity: kStopSizeOneAndHalf matches neither size and is answered with
            // the present one.
            std::optional<StopBits> stop;
            if (value == StopSizeCode(StopBits::One)) stop = StopBits::One;
            if (value == StopSizeCode(StopBits::Two)) stop = StopBits::Two;
            if (stop && *stop != settings.stop_bits) {
                settings.stop_bits = *stop;
                port_.ApplySettings(settings);
                port_.Changed(std::string("stop_bits ") + (*stop == StopBits::Two ? "2" : "1"));
            }
            Answer(message.command, StopSizeCode(port_.Settings().stop_bits));
            return;
        }
        case Command::SetControl:
            SetControl(static_cast<std::uint8_t>(value));
            return;
        case Command::NotifyLineState:
            // Line state bits are events, not levels, so none stands to be reported. Bits that are
            // folded keep waiting for SendFolded.
            Answer(Command::NotifyLineState, 0);
            return;
        case Command::NotifyModemState:
            // Levels alone are given, with no change bits added; a folded modem state is still
            // sent later with its own.
            Answer(Command::NotifyModemState, ModemBits(port_.Inputs()) & modem_mask_);
            return;
        case Command::FlowControlSuspend:
            suspended_ = true;
            return;
        case Command::FlowControlResume:
            suspended_ = false;
            // The held bytes are queued before Data can queue newer ones, which keeps the line's
            // order.
            session_.SendData(held_);
            held_.clear();
            return;
        case Command::SetLineStateMask:
            line_mask_ = static_cast<std::uint8_t>(value);
            Answer(message.command, line_mask_);
            return;
        case Command::SetModemStateMask:
            modem_mask_ = static_cast<std::uint8_t>(value);
            Answer(message.command, modem_mask_);
            return;
        case Command::PurgeData:
            if (value >= 1 && value <= 3) {
                // What the line brought: held for a suspended client here,
                // or not yet had from the port.
                if ((value & 1u) != 0) held_.clear();
                // The value is used as two bits: 1 is receive, 2 is transmit, and 3 sets both
                // flags. Data already in the session's output is past recall and still goes to the
                // client.
                port_.Purge((value & 1u) != 0, (value & 2u) != 0);
                Answer(message.command, value);
            }
            return;
    }
}

void ServerSession::SetControl(std::uint8_t value) {
    const auto control = static_cast<Control>(value);
    auto answer = [this](Control now) {
        Answer(Command::SetControl, static_cast<std::uint8_t>(now));
    };
    // Both outputs are fetched together so that setting DTR hands RTS back unchanged, and the
    // reverse.
    ModemOutputs outputs = port_.Outputs();
    switch (GroupOf(value)) {
        case ControlGroup::OutboundFlow:
            // Any other value of the group leaves the mode as it is and only reads it: with
            // hardware flow held, OutboundFlowRequest is answered with 3. The mode is stored here
            // for flow() to give out; the port hears of it only through Changed.
            if (control == Control::OutboundNone || control == Control::OutboundXonXoff ||
                control == Control::OutboundHardware) {
                if (control != flow_.outbound)
                    port_.Changed("outbound_flow " + std::to_string(value));
                flow_.outbound = control;
            }
            answer(flow_.outbound);
            return;
        case ControlGroup::InboundFlow:
            if (control == Control::InboundNone || control == Control::InboundXonXoff ||
                control == Control::InboundHardware) {
                if (control != flow_.inbound)
                    port_.Changed("inbound_flow " + std::to_string(value));
                flow_.inbound = control;
            }
            answer(flow_.inbound);
            return;
        case ControlGroup::Break:
            if (control != Control::BreakRequest) {
                const bool on = control == Control::BreakOn;
                // SessionPort has no way to read a break back, so break_on_ is the record of it. A
                // repeated BreakOn is answered but does not reach the port again.
                if (on != break_on_) {
                    break_on_ = on;
                    port_.SetBreak(on);
                    port_.Changed(on ? "break on" : "break off");
                }
            }
            answer(break_on_ ? Control::BreakOn : Control::BreakOff);
            return;
        case ControlGroup::Dtr:
            if (control != Control::DtrRequest) {
                const bool on = control == Control::DtrOn;
                if (on != outputs.dtr) {
                    outputs.dtr = on;
                    port_.SetOutputs(outputs);
                    port_.Changed(on ? "dtr on" : "dtr off");
                }
            }
            // Read from the port again, not from the copy: if it keeps DTR off after DtrOn, the
            // client is answered DtrOff.
            answer(port_.Outputs().dtr ? Control::DtrOn : Control::DtrOff);
            return;
        case ControlGroup::Rts:
            if (control != Control::RtsRequest) {
                const bool on = control == Control::RtsOn;
                if (on != outputs.rts) {
                    outputs.rts = on;
                    port_.SetOutputs(outputs);
                    port_.Changed(on ? "rts on" : "rts off");
                }
            }
            answer(port_.Outputs().rts ? Control::RtsOn : Control::RtsOff);
            return;
        case ControlGroup::Unknown:
            // No group to answer for: the outbound flow stands for the
            // whole of SET-CONTROL, so that the client hears something.
            answer(flow_.outbound);
            return;
    }
}

std::size_t ServerSession::Data(std::span<const std::uint8_t> data) {
    if (suspended_) {
        const std::size_t held = held_.size() + session_.Output().size();
        // Answers can take the output past the bound, and without the min this unsigned
        // subtraction would wrap to a huge room. With 65000 bytes held or waiting, room is 536, so
        // of 1000 new bytes the first 536 are kept and 464 dropped.
        const std::size_t room = kMaxOutputBytes - std::min(held, kMaxOutputBytes);
        const std::size_t kept = std::min(room, data.size());
        held_.insert(held_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
        dropped_bytes_ += data.size() - kept;
        return data.size() - kept;
    }
    // Here a piece is taken whole or dropped whole: one that arrives just under the bound is
    // queued entire, so the output may pass the bound by that piece.
    if (session_.Output().size() >= kMaxOutputBytes) {
        dropped_bytes_ += data.size();
        return data.size();
    }
    session_.SendData(data);
    return 0;
}

void ServerSession::LineState(std::uint8_t bits) {
    const auto masked = static_cast<std::uint8_t>(bits & line_mask_);
    if (masked == 0 || !Agreed()) return;
    // Once bits are folded, later ones join them even if there is room again, so the client gets
    // one notification: 0x02 and then 0x08 go out as 0x0A. Bits that come before the option is
    // agreed are not kept.
    if (OutputFull() || folded_line_state_ != 0) {
        folded_line_state_ |= masked;
        return;
    }
    Answer(Command::NotifyLineState, masked);
}

void ServerSession::InputsChanged(ModemInputs was) {
    const std::uint8_t before = ModemBits(was);
    const std::uint8_t now = ModemBits(port_.Inputs());
    // Worked through: from CTS and DSR on (0x30) to DSR alone (0x20), changed is 0x10, the change
    // bit is 0x01 and the state sent is 0x21 before masking.
    const auto changed = static_cast<std::uint8_t>(before ^ now);
    if (changed == 0) return;
    std::uint8_t deltas = 0;
    if ((changed & modem_state::kCts) != 0) deltas |= modem_state::kCtsDelta;
    if ((changed & modem_state::kDsr) != 0) deltas |= modem_state::kDsrDelta;
    if ((changed & modem_state::kDcd) != 0) deltas |= modem_state::kDcdDelta;
    // The ring indicator has a change bit for its fall only; its rise shows in the level bit
    // alone.
    if ((before & modem_state::kRi) != 0 && (now & modem_state::kRi) == 0) {
        deltas |= modem_state::kRiTrailingEdge;
    }
    // A level bit or a change bit within the mask is enough, so a client that asks for 0x10 only
    // still hears of each CTS change.
    if (((changed | deltas) & modem_mask_) == 0 || !Agreed()) return;
    if (OutputFull() || modem_folded_) {
        modem_folded_ = true;
        // The levels are not stored, since SendFolded reads them when it sends; change bits would
        // be lost if they were not gathered here.
        folded_modem_deltas_ |= deltas;
        return;
    }
    SendModemState(static_cast<std::uint8_t>(now | deltas));
}

void ServerSession::SendModemState(std::uint8_t state) {
    Answer(Command::NotifyModemState, state & modem_mask_);
}

}  // namespace portbios::rfc2217
