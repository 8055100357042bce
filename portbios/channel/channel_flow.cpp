// Flow control of a channel, both ways.
//
// Transmit: the transmitter is held back while paused (0x17), after an XOFF
// from the peer with transmit software flow on (until an XON; both are taken
// from the line, never stored), and while an input selected for transmit
// hardware flow (CTS, DSR, DCD) is low. A character already on the wire
// finishes.
//
// Receive: the channel holds its peer off once its receive buffer reaches the
// high water mark, until it falls to the low one again, and while receive is
// paused (0x18). With receive software flow it sends XOFF ahead of any queued
// data, and XON when it lets go; an XOFF not yet sent is taken back instead.
// With receive hardware flow it drops the selected outputs (DTR, RTS), which
// rise again to the levels the program set.
//
// A device may carry out transmit flow itself, nearer the wire (a tty's
// kernel: IXON stops the UART within a character on the peer's XOFF and
// takes XON and XOFF off the line; CRTSCTS holds it while CTS is low, what
// the driver has queued included). The channel then leaves that mechanism to
// it: it neither takes flow characters nor holds its transmitter for CTS,
// and TransmitHold still names the hold where the channel can see it (CTS).
// Receive flow stays the channel's on every device: the water marks and
// 0x18 are about its own buffer, which no device knows.
#include <algorithm>
#include <string_view>

#include "portbios/channel/channel.h"

namespace portbios {

std::string_view Channel::Hold(bool with_device_holds) const {
    if (transmit_paused_) return "pause";
    if ((flow_.software & software_flow::kTransmit) != 0 && xoff_received_) return "XOFF";
    const std::uint8_t hardware = flow_.hardware;
    if ((hardware & hardware_flow::kTransmitCts) != 0 && !inputs_.cts &&
        (with_device_holds || !DeviceCarriesOut(DeviceFlow::TransmitCts))) {
        return "CTS";
    }
    if ((hardware & hardware_flow::kTransmitDsr) != 0 && !inputs_.dsr) return "DSR";
    if ((hardware & hardware_flow::kTransmitDcd) != 0 && !inputs_.dcd) return "DCD";
    return {};
}

void Channel::NoteTransmitHold(TimePoint at) {
    const std::string_view hold = TransmitHold();
    if (hold == reported_hold_) return;
    if (hold.empty()) {
        Tell(LineEventKind::FlowReleased, at, std::string(reported_hold_));
    } else {
        Tell(LineEventKind::FlowHeld, at, std::string(hold));
    }
    reported_hold_ = hold;
}

bool Channel::TakeFlowCharacter(std::uint8_t byte, TimePoint at) {
    if ((flow_.software & software_flow::kTransmit) == 0 ||
        DeviceCarriesOut(DeviceFlow::TransmitXonXoff)) {
        return false;
    }
    if (byte == flow_.xoff) {
        xoff_received_ = true;
    } else if (byte == flow_.xon) {
        xoff_received_ = false;
    } else {
        return false;
    }
    NoteTransmitHold(at);
    Kick();
    return true;
}

void Channel::CheckReceiveLevel() {
    const std::size_t level = receive_.size();
    if (!receive_full_ && level >= marks_.receive_high) {
        receive_full_ = true;
    } else if (receive_full_ && level <= marks_.receive_low) {
        receive_full_ = false;
    } else {
        return;
    }
    HoldPeerOff();
}

void Channel::HoldPeerOff() {
    const bool by_software = HoldingPeerOff() && (flow_.software & software_flow::kReceive) != 0;
    if (by_software != peer_told_off_) {
        if (control_) {
            control_.reset();
        } else {
            control_ = by_software ? flow_.xoff : flow_.xon;
        }
        peer_told_off_ = by_software;
    }
    FollowOutputs();
    Kick();
}

ModemOutputs Channel::OutputsWith(ModemOutputs lines) const {
    ModemOutputs outputs = lines;
    if (HoldingPeerOff()) {
        if ((flow_.hardware & hardware_flow::kReceiveDtr) != 0) outputs.dtr = false;
        if ((flow_.hardware & hardware_flow::kReceiveRts) != 0) outputs.rts = false;
    }
    return outputs;
}

void Channel::ReceivedBlock(std::span<const std::uint8_t> bytes, TimePoint at) {
    while (!bytes.empty()) {
        // A run ends before the next flow character, at the room left, and
        // where the level reaches the high water mark: only there does
        // storing a character do more than store it.
        std::size_t run = bytes.size();
        if ((flow_.software & software_flow::kTransmit) != 0 &&
            !DeviceCarriesOut(DeviceFlow::TransmitXonXoff)) {
            const auto flow_character = std::find_if(bytes.begin(), bytes.end(), [this](auto b) {
                return b == flow_.xon || b == flow_.xoff;
            });
            run = static_cast<std::size_t>(flow_character - bytes.begin());
        }
        if (run > 0 && receive_.room() == 0) {
            // Full: the run is lost whole, and told once.
            Lose(bytes.first(run), at);
            bytes = bytes.subspan(run);
            continue;
        }
        run = std::min(run, receive_.room());
        if (!receive_full_) {
            const std::size_t level = receive_.size();
            run = std::min(run, level < marks_.receive_high ? marks_.receive_high - level : 1);
        }
        if (run == 0) {
            Received(bytes.front(), 0, at);
            bytes = bytes.subspan(1);
            continue;
        }
        Count(Counter::Received, run);
        receive_.Push(bytes.first(run));
        NoteEvent(event::kDataReceived);
        CheckReceiveLevel();
        bytes = bytes.subspan(run);
    }
}

// The same rules as ReceivedBlock's: a run stops before a flow character,
// at the room left, and before the character that reaches the high water
// mark.
std::size_t Channel::QuietRun(std::span<const std::uint8_t> bytes) const {
    std::size_t run = std::min(bytes.size(), receive_.room());
    if (!receive_full_) {
        const std::size_t level = receive_.size();
        run = std::min(run, level + 1 < marks_.receive_high ? marks_.receive_high - level - 1 : 0);
    }
    if ((flow_.software & software_flow::kTransmit) != 0 &&
        !DeviceCarriesOut(DeviceFlow::TransmitXonXoff)) {
        const auto flow_character =
            std::find_if(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(run),
                         [this](auto b) { return b == flow_.xon || b == flow_.xoff; });
        run = static_cast<std::size_t>(flow_character - bytes.begin());
    }
    return run;
}

void Channel::SetReceivePaused(bool paused) {
    receive_paused_ = paused;
    if (device_ != nullptr) device_->HoldReceive(paused);
    HoldPeerOff();
}

void Channel::SetWaterMarks(const WaterMarks& marks) {
    marks_ = marks;
    CheckReceiveLevel();
}

}  // namespace portbios
