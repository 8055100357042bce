/*
 * Runs the server side of Telnet and its com-port option for one client. Client bytes enter
 * through Feed; Handle passes data to the port, negotiations to the option table, and com-port
 * messages to HandleComPort, which hands control values to SetControl. Channel bytes and line
 * changes come the other way through Data, LineState and ModemState. Both directions append to
 * output_, which is only filled here. Rate, format, DTR and RTS are read from the port, while flow
 * choices, break, masks and the last modem inputs are the session's own.
 */
#include "portbios/serve/rfc2217_session.h"

#include <algorithm>
#include <string>

#include "portbios/rfc2217/server_messages.h"
#include "portbios/serial/line_settings.h"

namespace portbios::serve {
namespace {

namespace option = telnet::option;
using rfc2217::Command;
using rfc2217::Control;
using rfc2217::ControlGroup;

std::uint8_t ModemBits(ModemInputs inputs) {
    return inputs.Bits();
}

}  // namespace

// Declares what may be agreed to, in both directions, before any negotiation arrives; nothing goes
// to output_ until Start asks.
Rfc2217Session::Rfc2217Session(SessionPort& port) : port_(port) {
    options_.SupportLocal(option::kBinary);
    options_.SupportRemote(option::kBinary);
    options_.SupportLocal(option::kSuppressGoAhead);
    options_.SupportRemote(option::kSuppressGoAhead);
    options_.SupportLocal(option::kComPort);
    options_.SupportRemote(option::kComPort);
}

// Com-port is requested only of the client's side; the local side is supported too, so a client
// that asks for it that way round can still get it.
void Rfc2217Session::Start() {
    options_.RequestRemote(option::kComPort, output_);
    options_.RequestLocal(option::kBinary, output_);
    options_.RequestRemote(option::kBinary, output_);
    options_.RequestLocal(option::kSuppressGoAhead, output_);
    options_.RequestRemote(option::kSuppressGoAhead, output_);
}

// Either direction is enough, as clients differ in which side they turn the option on. LineState
// and ModemState stay silent until this holds.
bool Rfc2217Session::Agreed() const {
    return options_.RemoteOn(option::kComPort) || options_.LocalOn(option::kComPort);
}

void Rfc2217Session::Feed(std::span<const std::uint8_t> input) {
    events_.clear();
    decoder_.Feed(input, events_);
    for (const telnet::Event& event : events_) Handle(event);
    events_.clear();
}

void Rfc2217Session::Handle(const telnet::Event& event) {
    switch (event.kind) {
        case telnet::Event::Kind::Data:
            port_.Write(event.bytes);
            return;
        case telnet::Event::Kind::Negotiation: {
            const bool was_agreed = Agreed();
            options_.Receive(event.verb, event.option, output_);
            // Taken again after each negotiation, since outside binary mode Telnet gives a
            // carriage return special treatment, and the decoder must follow the mode the client's
            // side is in.
            decoder_.SetBinary(options_.RemoteOn(option::kBinary));
            // The first agreement sends the current modem levels, so the client need not wait for
            // a change to learn them. agreed_told_ keeps this to once, even if the option is
            // turned off and on again.
            if (!was_agreed && Agreed() && !agreed_told_) {
                agreed_told_ = true;
                SendModemState(ModemBits(inputs_));
            }
            return;
        }
        case telnet::Event::Kind::Subnegotiation:
            if (event.option == option::kComPort) HandleComPort(event.bytes);
            return;
        case telnet::Event::Kind::Command:
            return;
    }
}

void Rfc2217Session::Answer(Command command, std::uint32_t value) {
    telnet::AppendSubnegotiation(option::kComPort, rfc2217::ServerAnswer(command, value), output_);
}

std::uint8_t Rfc2217Session::ParityCodeNow() const {
    return rfc2217::ParityCode(port_.Settings().parity);
}

// A setting is applied only when it is valid and differs from the one in force, and the answer is
// then read back from the port. So an unusable value works as a query: on a port at 8 data bits, a
// request for 9 changes nothing and is answered with 8. A payload that does not parse gets no
// answer.
void Rfc2217Session::HandleComPort(std::span<const std::uint8_t> payload) {
    const std::optional<rfc2217::ClientMessage> message = rfc2217::ParseClientMessage(payload);
    if (!message) return;
    LineSettings settings = port_.Settings();
    const std::uint32_t value = message->value;
    switch (message->command) {
        case Command::Signature:
            if (message->text.empty()) {
                telnet::AppendSubnegotiation(
                    option::kComPort, rfc2217::ServerSignature("portbiosd served port"), output_);
            }
            return;
        case Command::SetBaudRate: {
            // The client names the rate in baud while the settings hold its place in kRatesBaud: a
            // match on the third entry gives rate_index 2.
            const auto found = std::find(kRatesBaud.begin(), kRatesBaud.end(), value);
            if (value != 0 && found != kRatesBaud.end()) {
                settings.rate_index = static_cast<std::uint8_t>(found - kRatesBaud.begin());
                if (settings != port_.Settings()) {
                    port_.ApplySettings(settings);
                    port_.Changed("rate " + std::to_string(value));
                }
            }
            Answer(message->command, port_.Settings().rate_baud());
            return;
        }
        case Command::SetDataSize:
            if (value >= 5 && value <= 8 && value != settings.data_bits) {
                settings.data_bits = static_cast<std::uint8_t>(value);
                port_.ApplySettings(settings);
                port_.Changed("data_bits " + std::to_string(value));
            }
            Answer(message->command, port_.Settings().data_bits);
            return;
        case Command::SetParity: {
            // Stays empty for a code that matches none of the three, so the parity is left alone
            // and the answer carries the one in force.
            std::optional<Parity> parity;
            if (value == rfc2217::ParityCode(Parity::None)) parity = Parity::None;
            if (value == rfc2217::ParityCode(Parity::Odd)) parity = Parity::Odd;
            if (value == rfc2217::ParityCode(Parity::Even)) parity = Parity::Even;
            if (parity && *parity != settings.parity) {
                settings.parity = *parity;
                port_.ApplySettings(settings);
                port_.Changed(std::string("parity ") + ParityName(*parity));
            }
            Answer(message->command, ParityCodeNow());
            return;
        }
        case Command::SetStopSize: {
            std::optional<StopBits> stop;
            if (value == rfc2217::StopSizeCode(StopBits::One)) stop = StopBits::One;
            if (value == rfc2217::StopSizeCode(StopBits::Two)) stop = StopBits::Two;
            if (stop && *stop != settings.stop_bits) {
                settings.stop_bits = *stop;
                port_.ApplySettings(settings);
                port_.Changed(std::string("stop_bits ") + (*stop == StopBits::Two ? "2" : "1"));
            }
            Answer(message->command, rfc2217::StopSizeCode(port_.Settings().stop_bits));
            return;
        }
        case Command::SetControl:
            SetControl(static_cast<std::uint8_t>(value));
            return;
        // Line state is not stored when it is reported, so a client that asks has nothing but zero
        // to hear.
        case Command::NotifyLineState:
            Answer(Command::NotifyLineState, 0);
            return;
        case Command::NotifyModemState:
            // Levels only: delta bits are added in ModemState, at the moment of a change.
            Answer(Command::NotifyModemState, ModemBits(inputs_) & modem_mask_);
            return;
        case Command::FlowControlSuspend:
            suspended_ = true;
            return;
        case Command::FlowControlResume:
            // Cleared along with the flush, so held bytes enter output_ ahead of whatever Data
            // brings next. They were held unencoded and are encoded by the binary mode in force
            // now.
            suspended_ = false;
            telnet::AppendData(held_, options_.LocalOn(option::kBinary), output_);
            held_.clear();
            return;
        case Command::SetLineStateMask:
            line_mask_ = static_cast<std::uint8_t>(value);
            Answer(message->command, line_mask_);
            return;
        case Command::SetModemStateMask:
            modem_mask_ = static_cast<std::uint8_t>(value);
            Answer(message->command, modem_mask_);
            return;
        case Command::PurgeData:
            // The value is two flags: 1 sets the first argument, 2 the second, 3 both. Other
            // values purge nothing and get no answer.
            if (value >= 1 && value <= 3) {
                port_.Purge((value & 1u) != 0, (value & 2u) != 0);
                Answer(message->command, value);
            }
            return;
    }
}

// The value's group picks the case, and each case answers with the state in force afterwards, so a
// request code, which changes nothing, reads that state.
void Rfc2217Session::SetControl(std::uint8_t value) {
    const auto control = static_cast<Control>(value);
    auto answer = [this](Control now) {
        Answer(Command::SetControl, static_cast<std::uint8_t>(now));
    };
    ModemOutputs outputs = port_.Outputs();
    switch (rfc2217::GroupOf(value)) {
        case ControlGroup::OutboundFlow:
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
                // SetBreak is called on a change only; a repeated "break on" is just answered. Any
                // code of this group but the request and BreakOn counts as off.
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
            // Read from the port again, not from the local copy, so the client hears what the port
            // holds after SetOutputs.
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

// While suspended, a chunk is cut to fit: with room for 10 bytes, 25 arriving leave 10 held and 15
// counted as dropped. Otherwise a chunk is taken whole or dropped whole by the size of output_
// beforehand, so output_ may pass the limit by the last chunk taken.
void Rfc2217Session::Data(std::span<const std::uint8_t> data) {
    if (suspended_) {
        // The min keeps the unsigned subtraction from wrapping.
        const std::size_t room = kMaxOutputBytes - std::min(held_.size(), kMaxOutputBytes);
        const std::size_t kept = std::min(room, data.size());
        held_.insert(held_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
        dropped_bytes_ += data.size() - kept;
        return;
    }
    if (output_.size() >= kMaxOutputBytes) {
        dropped_bytes_ += data.size();
        return;
    }
    telnet::AppendData(data, options_.LocalOn(option::kBinary), output_);
}

void Rfc2217Session::LineState(std::uint8_t bits) {
    const auto masked = static_cast<std::uint8_t>(bits & line_mask_);
    if (masked == 0 || !Agreed()) return;
    Answer(Command::NotifyLineState, masked);
}

// The inputs are stored before any early return, so changes made before agreement or hidden by the
// mask still show in later answers. When CTS rises, changed holds kCts, deltas gains kCtsDelta,
// and the message carries the new levels with that delta, cut to the mask.
void Rfc2217Session::ModemState(ModemInputs inputs) {
    const std::uint8_t before = ModemBits(inputs_);
    const std::uint8_t now = ModemBits(inputs);
    inputs_ = inputs;
    const auto changed = static_cast<std::uint8_t>(before ^ now);
    if (changed == 0) return;
    std::uint8_t deltas = 0;
    if ((changed & rfc2217::modem_state::kCts) != 0) deltas |= rfc2217::modem_state::kCtsDelta;
    if ((changed & rfc2217::modem_state::kDsr) != 0) deltas |= rfc2217::modem_state::kDsrDelta;
    if ((changed & rfc2217::modem_state::kDcd) != 0) deltas |= rfc2217::modem_state::kDcdDelta;
    // Ring has a delta for its falling edge only; a rising edge still counts through changed.
    if ((before & rfc2217::modem_state::kRi) != 0 && (now & rfc2217::modem_state::kRi) == 0) {
        deltas |= rfc2217::modem_state::kRiTrailingEdge;
    }
    // Level and delta bits are both tested, so a client whose mask has only kCtsDelta is still
    // told when CTS moves.
    if (((changed | deltas) & modem_mask_) == 0 || !Agreed()) return;
    SendModemState(static_cast<std::uint8_t>(now | deltas));
}

void Rfc2217Session::SendModemState(std::uint8_t state) {
    Answer(Command::NotifyModemState, state & modem_mask_);
}

}  // namespace portbios::serve
