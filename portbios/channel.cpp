/*
 * Models a port between a program's calls and the device that carries its bytes. Sending queues
 * bytes and kicks the device, which fetches them one at a time through NextTransmitByte; arriving
 * bytes, breaks and input changes come in through callbacks and end up in the receive buffer,
 * latches, counters and event word. Setters that need the device ask it first and change the model
 * once it has agreed, so a refusal leaves the old value readable.
 */
#include "portbios/channel.h"

#include <algorithm>

namespace portbios {
namespace {

// How a change of each input shows in the modem status and the events.
struct InputChange {
    bool ModemInputs::*input = nullptr;
    std::uint8_t status_bit = 0;
    std::uint16_t event = 0;
    bool trailing_edge_only = false;  // RI reports only the ring's end
};

constexpr InputChange kInputChanges[] = {
    {&ModemInputs::cts, modem_status::kCtsChanged, event::kCtsChange, false},
    {&ModemInputs::dsr, modem_status::kDsrChanged, event::kDsrChange, false},
    {&ModemInputs::ri, modem_status::kRiTrailingEdge, event::kRiChange, true},
    {&ModemInputs::dcd, modem_status::kDcdChanged, event::kDcdChange, false},
};

// Low byte first, and capped rather than wrapped: 0x1234 is stored as 34 12, and 70000 as FF FF.
void PutWord(StatusBlock& block, std::size_t at, std::size_t value) {
    const auto word = static_cast<std::uint16_t>(std::min<std::size_t>(value, 0xFFFF));
    block[at] = static_cast<std::uint8_t>(word & 0xFF);
    block[at + 1] = static_cast<std::uint8_t>(word >> 8);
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

// Changes the model alone; Reset calls Start afterwards to bring the device in line with it.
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
}

bool Channel::Start() {
    if (device_ == nullptr) return false;
    // The chain stops at the first refusal, so later settings are not sent then; Settle runs
    // either way.
    const bool synced = device_->ApplySettings(line_) && device_->SetOutputs(lines_) &&
                        device_->SetBreak(BreakActive()) && device_->SetLoopback(loopback_);
    Settle();
    return synced;
}

// Makes the present inputs the baseline, so that InputsChanged reports differences from here on
// and not those that starting up caused.
void Channel::Settle() {
    if (device_ != nullptr) inputs_ = device_->Inputs();
    modem_changes_ = 0;
    counters_[static_cast<std::size_t>(Counter::ModemChanges)] = 0;
}

bool Channel::Reset() {
    RestoreDefaults();
    return Start();
}

// --- Status ---

std::uint8_t Channel::LineStatus() const {
    std::uint8_t status = latched_;
    if (!receive_.empty()) status |= line_status::kDataReady;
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

// Bytes 2 to 7 hold three words: characters waiting to be read, characters waiting to be sent, and
// the event word. Building the block clears no latch and no event.
StatusBlock Channel::MakeStatusBlock() const {
    StatusBlock block{};
    block[0] = LineStatus();
    block[1] = ModemStatus();
    PutWord(block, 2, receive_.size());
    PutWord(block, 4, transmit_.size());
    PutWord(block, 6, event_word_);
    block[8] = lines_.Bits();
    block[9] = flow_.software;
    block[10] = flow_.hardware;
    return block;
}

// --- Buffers ---

std::optional<std::uint8_t> Channel::TakeReceived() {
    return receive_.Pop();
}

std::size_t Channel::TakeReceived(std::span<std::uint8_t> into) {
    return receive_.Pop(into);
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
}

void Channel::FlushTransmit() {
    transmit_.Clear();
}

// An empty buffer is not enough while the device still reports a character under way; without a
// device the buffer alone decides.
bool Channel::TransmitterIdle() const {
    return transmit_.empty() && (device_ == nullptr || !device_->Sending());
}

// --- Line ---

bool Channel::SetLineSettings(const LineSettings& settings) {
    if (!settings.Valid() || !device_->ApplySettings(settings)) return false;
    line_ = settings;
    return true;
}

bool Channel::SetLines(ModemOutputs lines) {
    if (!device_->SetOutputs(lines)) return false;
    lines_ = lines;
    return true;
}

// Turns a timed break into a held one by dropping its end time; the device is not asked again when
// a break is already on.
bool Channel::HoldBreak() {
    if (!BreakActive() && !device_->SetBreak(true)) return false;
    break_held_ = true;
    break_until_.reset();
    return true;
}

bool Channel::EndBreak() {
    if (!BreakActive()) return true;
    return StopBreak();
}

// The state is cleared after the device has agreed, and Kick comes last so that it sees the
// channel without the break.
bool Channel::StopBreak() {
    if (!device_->SetBreak(false)) return false;
    break_held_ = false;
    break_until_.reset();
    Kick();
    return true;
}

bool Channel::SendBreak(TimePoint now, std::chrono::nanoseconds length) {
    if (break_held_ || length <= std::chrono::nanoseconds::zero()) return true;
    const TimePoint end = now + length;
    if (break_until_) {
        // The later end wins: with a break due to end at 250 ms, a request at 100 ms for 100 ms
        // more would end at 200 ms, so 250 ms stays.
        break_until_ = std::max(*break_until_, end);
        return true;
    }
    if (!device_->SetBreak(true)) return false;
    break_until_ = end;
    return true;
}

// --- Flow, switches ---

void Channel::SetFlowControl(const FlowControl& flow) {
    flow_ = flow;
    Kick();
}

bool Channel::SetLoopback(bool on) {
    if (!device_->SetLoopback(on)) return false;
    loopback_ = on;
    Kick();
    return true;
}

void Channel::SetTransmitPaused(bool paused) {
    transmit_paused_ = paused;
    Kick();
}

// --- Time ---

void Channel::Advance(TimePoint now) {
    if (break_until_ && now >= *break_until_) StopBreak();
}

// --- What the device asks and tells ---

void Channel::Kick() {
    if (device_ != nullptr && !transmit_.empty() && TransmitterMayRun()) {
        device_->TransmitReady();
    }
}

std::optional<std::uint8_t> Channel::NextTransmitByte() {
    if (!TransmitterMayRun()) return std::nullopt;
    const std::size_t before = transmit_.size();
    const std::optional<std::uint8_t> byte = transmit_.Pop();
    if (!byte) return std::nullopt;
    Count(Counter::Sent);
    // Fires on crossing the mark, not while below it: with a mark of 4, going from 4 to 3 notes
    // the event and going from 3 to 2 does not.
    if (before >= marks_.transmit_low && transmit_.size() < marks_.transmit_low) {
        NoteEvent(event::kTransmitLow);
    }
    if (transmit_.empty()) NoteEvent(event::kTransmitEmpty);
    return byte;
}

// A character with a parity or framing error is latched and counted, yet still stored. One that
// finds the buffer full is lost: it counts as received and overrun but raises no data event.
void Channel::Received(std::uint8_t byte, std::uint8_t errors) {
    Count(Counter::Received);
    if ((errors & line_status::kParityError) != 0) {
        latched_ |= line_status::kParityError;
        Count(Counter::ParityErrors);
    }
    if ((errors & line_status::kFramingError) != 0) {
        latched_ |= line_status::kFramingError;
        Count(Counter::FramingErrors);
    }
    if (!receive_.Push(byte)) {
        latched_ |= line_status::kOverrun;
        Count(Counter::Overruns);
        Count(Counter::ReceiveOverflows);
        return;
    }
    NoteEvent(event::kDataReceived);
}

void Channel::BreakReceived() {
    latched_ |= line_status::kBreakReceived;
    Count(Counter::BreaksReceived);
    NoteEvent(event::kBreak);
}

void Channel::InputsChanged(ModemInputs inputs) {
    for (const InputChange& change : kInputChanges) {
        const bool was = inputs_.*change.input;
        const bool is = inputs.*change.input;
        // RI going on is passed over and RI going off is noted; the other inputs count in both
        // directions.
        if (was == is || (change.trailing_edge_only && is)) continue;
        modem_changes_ |= change.status_bit;
        Count(Counter::ModemChanges);
        NoteEvent(change.event);
    }
    // Stored after the loop, which needs the old inputs to compare with, and before Kick, which
    // has to judge by the new ones.
    inputs_ = inputs;
    Kick();
}

// Bits gather until TakeEventWord clears them. An event masked out when it happens is not kept for
// a later mask.
void Channel::NoteEvent(std::uint16_t event) {
    if (event_reporting_ && (event_mask_ & event) != 0) event_word_ |= event;
}

}  // namespace portbios
