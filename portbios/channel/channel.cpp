/*
 * Keeps a channel's model and moves characters between its two buffers and its device. Queued
 * bytes wait in transmit_ until Kick tells the device, which then fetches them through
 * NextTransmitByte or NextTransmitBlock; arriving ones come in through Received, pass the flow
 * character check and go to receive_. On the way the methods latch status bits, count, raise
 * events under the mask and tell the sinks. TakeReceived and FlushReceive run CheckReceiveLevel
 * afterwards, so that the hold on the peer follows the buffer's level.
 */
#include "portbios/channel/channel.h"

#include <algorithm>
#include <string>
#include <utility>

namespace portbios {
namespace {

// How a change of each input shows in the modem status and the events.
struct InputChange {
    bool ModemInputs::*input = nullptr;
    std::uint8_t status_bit = 0;
    std::uint16_t event = 0;
    bool trailing_edge_only = false;  // RI reports only the ring's end
    const char* name = "";            // as the trace tells it
};

constexpr InputChange kInputChanges[] = {
    {&ModemInputs::cts, modem_status::kCtsChanged, event::kCtsChange, false, "CTS"},
    {&ModemInputs::dsr, modem_status::kDsrChanged, event::kDsrChange, false, "DSR"},
    {&ModemInputs::ri, modem_status::kRiTrailingEdge, event::kRiChange, true, "RI"},
    {&ModemInputs::dcd, modem_status::kDcdChanged, event::kDcdChange, false, "DCD"},
};

std::string HexByte(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {'0', 'x', kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

}  // namespace

Channel::Channel(std::size_t index, std::uint16_t port, const ChannelDefaults& defaults)
    : index_(index),
      port_(port),
      defaults_(defaults),
      receive_(defaults.receive_buffer_bytes),
      transmit_(defaults.transmit_buffer_bytes) {
    RestoreDefaults();
}

// inputs_ and reported_hold_ are left alone, as are answers still due from the device: Settle or a
// later input change brings the first two up to date.
void Channel::RestoreDefaults() {
    receive_.Clear();
    transmit_.Clear();
    line_ = defaults_.line;
    lines_ = defaults_.lines;
    modem_changes_ = 0;
    latched_ = 0;
    counters_.fill(0);
    flow_ = defaults_.flow;
    marks_ = defaults_.marks;
    event_mask_ = 0;
    event_reporting_ = false;
    event_word_ = 0;
    loopback_ = false;
    receive_timeout_10ms_ = defaults_.receive_timeout_10ms;
    transmit_paused_ = false;
    receive_paused_ = false;
    break_held_ = false;
    break_until_.reset();
    xoff_received_ = false;
    receive_full_ = false;
    peer_told_off_ = false;
    control_.reset();
}

void Channel::TakeInputs() {
    if (device_ != nullptr) inputs_ = device_->Inputs();
    modem_changes_ = 0;
    counters_[static_cast<std::size_t>(Counter::ModemChanges)] = 0;
}

void Channel::Settle() {
    TakeInputs();
    TakeTransmitHold();
}

// --- Status ---

std::uint8_t Channel::LineStatus() const {
    std::uint8_t status = latched_;
    if (!receive_.empty()) status |= line_status::kDataReady;
    // An empty buffer is not yet an idle transmitter: while the device still sends the last
    // character, this bit is set and the next is not.
    if (transmit_.empty()) status |= line_status::kTransmitEmpty;
    if (TransmitterIdle()) status |= line_status::kTransmitterIdle;
    return status;
}

std::uint8_t Channel::ModemStatus() const {
    return inputs_.Bits() | modem_changes_;
}

void Channel::ClearStatusLatches() {
    latched_ = 0;
    modem_changes_ = 0;
}

void Channel::ClearErrors() {
    latched_ = 0;
    counters_.fill(0);
}

std::uint16_t Channel::TakeEventWord() {
    const std::uint16_t word = event_word_;
    event_word_ = 0;
    return word;
}

// --- Buffers ---

std::optional<std::uint8_t> Channel::TakeReceived() {
    const std::optional<std::uint8_t> byte = receive_.Pop();
    CheckReceiveLevel();
    return byte;
}

std::size_t Channel::TakeReceived(std::span<std::uint8_t> into) {
    const std::size_t taken = receive_.Pop(into);
    CheckReceiveLevel();
    return taken;
}

bool Channel::Queue(std::uint8_t byte) {
    if (!transmit_.Push(byte)) return false;
    Kick();
    return true;
}

std::size_t Channel::Queue(std::span<const std::uint8_t> bytes) {
    const std::size_t queued = transmit_.Push(bytes);
    Kick();
    return queued;
}

void Channel::FlushReceive() {
    receive_.Clear();
    if (device_ != nullptr) device_->PurgeReceive();
    // Comes after the clear, so that it sees the empty buffer and can release a peer held off by a
    // full one.
    CheckReceiveLevel();
}

void Channel::FlushTransmit() {
    // An XON or XOFF waiting in control_ survives the flush, and no transmit event is raised.
    transmit_.Clear();
    if (device_ != nullptr) device_->PurgeTransmit();
}

bool Channel::TransmitterIdle() const {
    return transmit_.empty() && (device_ == nullptr || !device_->Sending());
}

// --- Switches ---

void Channel::SetTransmitPaused(bool paused, TimePoint now) {
    transmit_paused_ = paused;
    if (device_ != nullptr) device_->HoldTransmit(paused);
    NoteTransmitHold(now);
    Kick();
}

// --- Time ---

void Channel::Advance(TimePoint now) {
    if (!break_until_ || now < *break_until_) return;
    // The break's time is over even if the device fails to end it: the
    // timer must not stay due.
    break_until_.reset();
    // A held break outlasts a timed one, so the device is told to follow just when neither
    // remains.
    if (!break_held_) FollowBreak();
    Kick();
}

// --- What the device asks and tells ---

void Channel::Kick() {
    if (device_ == nullptr || BreakActive()) return;
    // A waiting flow character is worth a call even when the transmitter is held; data is not.
    if (control_ || (!transmit_.empty() && TransmitterMayRun())) device_->TransmitReady();
}

std::optional<std::uint8_t> Channel::NextFlowCharacter() {
    // During a break the character stays in control_, and can go once the break has ended.
    if (BreakActive() || !control_) return std::nullopt;
    const std::uint8_t control = *control_;
    control_.reset();
    Count(Counter::Sent);
    return control;
}

std::optional<std::uint8_t> Channel::NextTransmitByte() {
    // XON and XOFF go ahead of the data, whatever holds the data back.
    if (std::optional<std::uint8_t> control = NextFlowCharacter()) return control;
    if (!TransmitterMayRun()) return std::nullopt;
    const std::size_t before = transmit_.size();
    const std::optional<std::uint8_t> byte = transmit_.Pop();
    if (!byte) return std::nullopt;
    Count(Counter::Sent);
    NoteTransmitTaken(before);
    return byte;
}

std::size_t Channel::NextTransmitBlock(std::span<std::uint8_t> into) {
    // Must come before NextFlowCharacter, which would consume the XON or XOFF with no room to put
    // it.
    if (into.empty()) return 0;
    std::size_t taken = 0;
    if (std::optional<std::uint8_t> control = NextFlowCharacter()) into[taken++] = *control;
    if (!TransmitterMayRun()) return taken;
    const std::size_t before = transmit_.size();
    // With room for 4 bytes, a waiting XOFF and 10 queued, 3 are popped and 4 returned.
    const std::size_t popped = transmit_.Pop(into.subspan(taken));
    if (popped == 0) return taken;
    Count(Counter::Sent, popped);
    NoteTransmitTaken(before);
    return taken + popped;
}

std::size_t Channel::PeekTransmitBlock(std::span<std::uint8_t> into) const {
    // A waiting XON or XOFF must leave first, so no data is offered until it has.
    if ((control_ && !BreakActive()) || !TransmitterMayRun()) return 0;
    return transmit_.CopyOldest(into);
}

void Channel::NoteTransmitTaken(std::size_t before) {
    // Fires on the crossing, not on the level: with a low mark of 10, going from 12 to 9 raises it
    // and from 9 to 5 does not. A mark of 0 raises none.
    if (before >= marks_.transmit_low && transmit_.size() < marks_.transmit_low) {
        NoteEvent(event::kTransmitLow);
    }
    if (transmit_.empty()) NoteEvent(event::kTransmitEmpty);
}

void Channel::Received(std::uint8_t byte, std::uint8_t errors, TimePoint at) {
    Count(Counter::Received);
    // Errors do not discard the character: they are latched and told, and it still goes on as flow
    // control or data.
    if (errors != 0) NoteErrors(errors, at, HexByte(byte));
    if (TakeFlowCharacter(byte, at)) return;
    Store(byte, at);
}

void Channel::Store(std::uint8_t byte, TimePoint at) {
    if (!receive_.Push(byte)) {
        latched_ |= line_status::kOverrun;
        Count(Counter::Overruns);
        Count(Counter::ReceiveOverflows);
        Tell(LineEventKind::Overrun, at, HexByte(byte) + " lost");
        return;
    }
    NoteEvent(event::kDataReceived);
    CheckReceiveLevel();
}

// bytes must not be empty, since its first byte is named in the message. The overrun is latched
// once but counted for each byte.
void Channel::Lose(std::span<const std::uint8_t> bytes, TimePoint at) {
    Count(Counter::Received, bytes.size());
    latched_ |= line_status::kOverrun;
    Count(Counter::Overruns, bytes.size());
    Count(Counter::ReceiveOverflows, bytes.size());
    Tell(LineEventKind::Overrun, at,
         bytes.size() == 1
             ? HexByte(bytes.front()) + " lost"
             : std::to_string(bytes.size()) + " lost, from " + HexByte(bytes.front()));
}

void Channel::ErrorsReceived(std::uint8_t errors, TimePoint at) {
    NoteErrors(errors, at, "reported");
}

void Channel::NoteErrors(std::uint8_t errors, TimePoint at, const std::string& detail) {
    if ((errors & line_status::kParityError) != 0) {
        latched_ |= line_status::kParityError;
        Count(Counter::ParityErrors);
        Tell(LineEventKind::ParityError, at, detail);
    }
    if ((errors & line_status::kFramingError) != 0) {
        latched_ |= line_status::kFramingError;
        Count(Counter::FramingErrors);
        Tell(LineEventKind::FramingError, at, detail);
    }
}

// Unlike Lose, this adds nothing to Received or ReceiveOverflows and tells no event; the latch is
// set even when lost is 0.
void Channel::ReceiverOverrun(unsigned lost) {
    latched_ |= line_status::kOverrun;
    for (unsigned i = 0; i < lost; ++i) Count(Counter::Overruns);
}

void Channel::BreakReceived(TimePoint at) {
    latched_ |= line_status::kBreakReceived;
    Count(Counter::BreaksReceived);
    NoteEvent(event::kBreak);
    Tell(LineEventKind::BreakReceived, at);
}

void Channel::InputsChanged(ModemInputs inputs, TimePoint at) {
    for (const InputChange& change : kInputChanges) {
        const bool was = inputs_.*change.input;
        const bool is = inputs.*change.input;
        if (was == is || (change.trailing_edge_only && is)) continue;
        modem_changes_ |= change.status_bit;
        Count(Counter::ModemChanges);
        NoteEvent(change.event);
        Tell(LineEventKind::ModemChange, at, std::string(change.name) + (is ? " on" : " off"));
    }
    // Replaced after the loop, which compares with the old state, and before NoteTransmitHold,
    // which judges by the new.
    inputs_ = inputs;
    NoteTransmitHold(at);
    Kick();
}

void Channel::NoteEvent(std::uint16_t event) {
    // An event that comes while reporting is off or its bit is masked out is dropped, not kept for
    // later; noted bits pile up until the word is taken or reset.
    if (event_reporting_ && (event_mask_ & event) != 0) event_word_ |= event;
}

void Channel::Tell(LineEventKind kind, TimePoint at, std::string detail) const {
    if (events_ != nullptr) events_->Tell(port_, kind, at, std::move(detail));
}

// Each setting that differs is told on its own, so one change of both line and flow gives two
// calls, line first.
void Channel::TellSettingsSince(const SettingsNow& before, TimePoint at) const {
    if (settings_ == nullptr) return;
    if (line_ != before.line) settings_->Tell(port_, ChannelSetting::Line, at);
    if (flow_ != before.flow) settings_->Tell(port_, ChannelSetting::Flow, at);
    if (lines_ != before.outputs) settings_->Tell(port_, ChannelSetting::Outputs, at);
}

}  // namespace portbios
