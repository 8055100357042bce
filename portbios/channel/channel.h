// One channel of the adapter: the port BIOS's model of a port.
//
// The channel keeps what a program can set and read back (line settings,
// DTR and RTS, flow control, water marks, events, switches), its receive and
// transmit buffers, the latched error bits, the modem status with its change
// bits, and the statistics counters. What carries its bytes is a
// ChannelDevice (portbios/serial/device.h); the channel drives it and is called back
// as characters leave and arrive.
//
// Operations that need the device give a ChangeResult: done, failed (the
// device could not do what was asked, and the channel is left as it was),
// or pending while the device waits for its far end's answer; the channel
// takes the change into its model once the device has done it
// (channel_changes.cpp).
//
// Where flow control holds the transmitter, TransmitHold is the one place
// that decides; where characters arrive, Received is the one place that takes
// them (ReceivedBlock and NextTransmitBlock keep the same rules for a block
// at a time). How the receive side holds its peer off (XOFF, DTR and RTS
// dropped) and why is in channel_flow.cpp, with what the channel leaves to a
// device that carries out flow control itself.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "portbios/base/clock.h"
#include "portbios/channel/ring.h"
#include "portbios/serial/channel_settings.h"
#include "portbios/serial/device.h"
#include "portbios/serial/event_sink.h"

namespace portbios {

// A change of the channel that its device has asked of the far end and not
// had answered yet. Whoever asked for it keeps it and looks again once the
// device has moved; the channel settles it when the answer comes or the
// device gives up, kept or not: the model follows the device either way.
class PendingChange {
public:
    Outcome state() const { return state_; }

private:
    friend class Channel;
    Outcome state_ = Outcome::Pending;
};

struct ChangeResult {
    Outcome state = Outcome::Done;
    std::shared_ptr<const PendingChange> pending;  // while the state is Pending

    static ChangeResult Done() { return {.state = Outcome::Done, .pending = nullptr}; }
    static ChangeResult Failed() { return {.state = Outcome::Failed, .pending = nullptr}; }
    bool done() const { return state == Outcome::Done; }
};

class Channel final : public DeviceClient {
public:
    // `index` is the channel's place among all the adapter's channels,
    // `port` its port number. The channel does nothing until it has a device
    // and has been started.
    Channel(std::size_t index, std::uint16_t port, const ChannelDefaults& defaults);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void Attach(ChannelDevice& device) { device_ = &device; }
    // Where the channel tells the events on its line; null tells no one.
    void SetEventSink(const LineEventSink* sink) { events_ = sink; }
    // Where the channel tells the changes of its line settings, flow
    // control and DTR/RTS as set; null tells no one.
    void SetSettingsSink(const SettingsSink* sink) { settings_ = sink; }
    // Brings the device in line with the model, then settles. At power-on:
    // every device answers at once then.
    void Start();
    // What the device refused of the configured settings at Start ("flow
    // control", "line settings", ...), if anything: it cannot carry it.
    std::optional<std::string> StartRefusal() const;
    // Takes the inputs as they now stand, with no change noted (nor a hold
    // of the transmitter they make): the channel as at power-on, once every
    // channel of the adapter has started.
    void Settle();

    std::size_t index() const { return index_; }
    std::uint16_t port() const { return port_; }

    // --- Status ---
    std::uint8_t LineStatus() const;
    std::uint8_t ModemStatus() const;
    // After a status report: the latched line bits and the modem changes.
    void ClearStatusLatches();
    // The latched line bits and the counters; the modem changes and the
    // event word stay, each having its own reader that clears it.
    void ClearErrors();
    std::uint16_t count(Counter counter) const {
        return counters_[static_cast<std::size_t>(counter)];
    }
    std::uint16_t event_word() const { return event_word_; }
    // The event word, cleared once read.
    std::uint16_t TakeEventWord();

    // --- Buffers ---
    std::size_t receive_capacity() const { return receive_.capacity(); }
    std::size_t transmit_capacity() const { return transmit_.capacity(); }
    std::size_t ReceiveCount() const { return receive_.size(); }
    std::size_t ReceiveRoom() const { return receive_.room(); }
    // Characters a device has taken but not yet sent still count.
    std::size_t TransmitCount() const {
        return transmit_.size() + (device_ != nullptr ? device_->TransmitBacklog() : 0);
    }
    std::size_t TransmitRoom() const { return transmit_.room(); }
    std::optional<std::uint8_t> PeekReceived() const { return receive_.Front(); }
    // The newest received characters still waiting, read without taking
    // them (a monitor's look at what the line brought).
    std::size_t PeekNewestReceived(std::span<std::uint8_t> into) const {
        return receive_.CopyNewest(into);
    }
    std::optional<std::uint8_t> TakeReceived();
    std::size_t TakeReceived(std::span<std::uint8_t> into);
    // False, and nothing queued, when the transmit buffer is full.
    bool Queue(std::uint8_t byte);
    // As many of `bytes` as fit; returns how many.
    std::size_t Queue(std::span<const std::uint8_t> bytes);
    void FlushReceive();
    void FlushTransmit();
    // Nothing left to send: the buffer empty and nothing on the wire. A
    // break does not count: it holds no character back.
    bool TransmitterIdle() const;

    // --- Line ---
    const LineSettings& line_settings() const { return line_; }
    ChangeResult SetLineSettings(const LineSettings& settings, TimePoint now);
    // DTR and RTS as they now stand: as set, less those that receive flow
    // control holds down.
    ModemOutputs modem_outputs() const { return OutputsNow(); }
    ChangeResult SetModemOutputs(ModemOutputs lines, TimePoint now);
    // A break from `now` for `length`; queued characters wait behind it. A
    // break already held stays held; one already timed runs to the later end.
    ChangeResult SendBreak(TimePoint now, std::chrono::nanoseconds length);
    // The settings, then the break held (or any break ended); when the
    // break fails the settings go back, and the whole fails.
    ChangeResult SetLineAndBreak(const LineSettings& settings, bool hold_break, TimePoint now);
    bool BreakActive() const { return break_held_ || break_until_.has_value(); }

    // --- Flow, marks, events, switches ---
    const FlowControl& flow() const { return flow_; }
    // Failed, and nothing changed, when the device cannot carry it out.
    ChangeResult SetFlowControl(const FlowControl& flow, TimePoint now);
    // DTR and RTS, then flow control; when flow control fails DTR and RTS go
    // back, and the whole fails.
    ChangeResult SetModemOutputsAndFlow(ModemOutputs lines, const FlowControl& flow, TimePoint now);
    const WaterMarks& marks() const { return marks_; }
    void SetWaterMarks(const WaterMarks& marks);
    std::uint16_t event_mask() const { return event_mask_; }
    void SetEventMask(std::uint16_t mask) { event_mask_ = mask; }
    bool event_reporting() const { return event_reporting_; }
    void SetEventReporting(bool on) { event_reporting_ = on; }
    bool loopback() const { return loopback_; }
    ChangeResult SetLoopback(bool on, TimePoint now);
    std::uint8_t receive_timeout_10ms() const { return receive_timeout_10ms_; }
    void SetReceiveTimeout(std::uint8_t timeout_10ms) { receive_timeout_10ms_ = timeout_10ms; }
    bool transmit_paused() const { return transmit_paused_; }
    void SetTransmitPaused(bool paused, TimePoint now);
    bool receive_paused() const { return receive_paused_; }
    void SetReceivePaused(bool paused);
    // Why the transmitter is held back ("pause", "XOFF", "CTS", "DSR",
    // "DCD"), by the channel or by a device that carries that flow control
    // out itself; empty when it may send. A break is no flow control.
    std::string_view TransmitHold() const { return Hold(true); }
    // The peer is being held off: the receive buffer reached its high water
    // mark and has not fallen to the low one, or receive is paused.
    bool HoldingPeerOff() const { return receive_paused_ || receive_full_; }

    // Back to the defaults, buffers emptied, counters and latches cleared;
    // failed when the device does not take the defaults.
    ChangeResult Reset(TimePoint now);

    // --- Time ---
    void Advance(TimePoint now);
    std::optional<TimePoint> NextDeadline() const { return break_until_; }
    // Told whenever the channel's timer is set, so that whoever advances
    // many channels need look only at those with one.
    void OnTimerSet(std::function<void()> notice) { timer_set_ = std::move(notice); }

    // --- DeviceClient ---
    std::optional<std::uint8_t> NextTransmitByte() override;
    std::optional<std::uint8_t> NextFlowCharacter() override;
    std::size_t NextTransmitBlock(std::span<std::uint8_t> into) override;
    std::size_t PeekTransmitBlock(std::span<std::uint8_t> into) const override;
    std::size_t QuietRun(std::span<const std::uint8_t> bytes) const override;
    void Received(std::uint8_t byte, std::uint8_t errors, TimePoint at) override;
    void ReceivedBlock(std::span<const std::uint8_t> bytes, TimePoint at) override;
    void BreakReceived(TimePoint at) override;
    void ReceiverOverrun(unsigned lost) override;
    void ErrorsReceived(std::uint8_t errors, TimePoint at) override;
    void InputsChanged(ModemInputs inputs, TimePoint at) override;
    void ChangeAnswered(bool accepted, TimePoint at) override;

private:
    // What comes after a device's answer: `accepted` whether it did what was
    // asked, `at` when it answered.
    using Then = std::function<void(bool accepted, TimePoint at)>;
    // The steps that bring the device in line with the model, in their
    // order; Finished is past the last.
    enum class SyncStep : std::uint8_t {
        LineSettings,
        ModemOutputs,
        Break,
        Loopback,
        Flow,
        Finished
    };
    // The step of the last bringing in line that the device refused;
    // Finished when it took them all.
    SyncStep refused_step_ = SyncStep::Finished;

    // channel_changes.cpp: `then` with the device's answer, at once or once
    // the device answers.
    void OnAnswer(Outcome answer, TimePoint now, Then then);
    struct SettingsNow;
    // A change that `start` makes, told to its end as done or failed; the
    // settings that differ then from `before` (as they stand now, unless
    // given) are told.
    ChangeResult Track(const std::function<void(Then)>& start);
    ChangeResult Track(const std::function<void(Then)>& start, const SettingsNow& before);
    // An answer no one waits for, kept in its place among those due.
    void Follow(Outcome answer);
    // The device's outputs, or break, set to the model's: now, or once no
    // answer is due.
    void FollowOutputs();
    void FollowBreak();
    // The device brought in line with the model from `step` on, stopping at
    // the first refusal; `then` whether it took it all.
    void SyncFrom(SyncStep step, TimePoint now, Then then);
    // What one step asks of the device.
    Outcome AskSyncStep(SyncStep step);
    // The end of bringing in line, whether the device took every step or
    // refused one: what it holds besides is taken into the model.
    void FinishSync(bool took_all, TimePoint now, const Then& then);
    void LineSettingsStep(const LineSettings& settings, TimePoint now, Then then);
    void ModemOutputsStep(ModemOutputs lines, TimePoint now, Then then);
    void HoldBreakStep(TimePoint now, Then then);
    void EndBreakStep(TimePoint now, Then then);
    void FlowStep(const FlowControl& flow, TimePoint now, Then then);

    // The holds the channel enforces itself, or also those its device does.
    std::string_view Hold(bool with_device_holds) const;
    bool TransmitterMayRun() const { return !BreakActive() && Hold(false).empty(); }
    bool DeviceCarriesOut(DeviceFlow flow) const {
        return device_ != nullptr && device_->CarriesOut(flow);
    }
    void Count(Counter counter) { ++counters_[static_cast<std::size_t>(counter)]; }
    // The counters are 16 bits and wrap, as one Count per character would.
    void Count(Counter counter, std::size_t times) {
        std::uint16_t& value = counters_[static_cast<std::size_t>(counter)];
        value = static_cast<std::uint16_t>(value + (times & 0xFFFF));
    }
    // The transmit events of taking characters that left `before` behind.
    void NoteTransmitTaken(std::size_t before);
    // Latches and counts line errors; `detail` names where they came.
    void NoteErrors(std::uint8_t errors, TimePoint at, const std::string& detail);
    // The receive buffer's part of Received for a character without errors
    // that is no flow character.
    void Store(std::uint8_t byte, TimePoint at);
    // Characters that arrived with the receive buffer full, none of them a
    // flow character: counted as Store counts one, told once.
    void Lose(std::span<const std::uint8_t> bytes, TimePoint at);
    void NoteEvent(std::uint16_t event);
    void Tell(LineEventKind kind, TimePoint at, std::string detail = {}) const;
    // What the settings sink is told of: the line settings, flow control
    // and DTR/RTS as set (not as receive flow control holds them down).
    struct SettingsNow {
        LineSettings line;
        FlowControl flow;
        ModemOutputs outputs;
    };
    SettingsNow Settings() const { return {.line = line_, .flow = flow_, .outputs = lines_}; }
    // Tells each of them that differs from `before`.
    void TellSettingsSince(const SettingsNow& before, TimePoint at) const;
    void Kick();
    // channel_flow.cpp: software flow characters taken from the line, the
    // receive buffer's level against the water marks, what the peer is told.
    bool TakeFlowCharacter(std::uint8_t byte, TimePoint at);
    void CheckReceiveLevel();
    void HoldPeerOff();
    // `lines` less those that receive flow control holds down.
    ModemOutputs OutputsWith(ModemOutputs lines) const;
    ModemOutputs OutputsNow() const { return OutputsWith(lines_); }
    // Tells a change of what holds the transmitter back (TransmitHold), as
    // of `at`; called wherever that can change.
    void NoteTransmitHold(TimePoint at);
    // Takes the hold as it stands without telling it.
    void TakeTransmitHold() { reported_hold_ = TransmitHold(); }
    // The inputs read from the device, no change noted.
    void TakeInputs();
    // Every setting back to the defaults; the device is not told.
    void RestoreDefaults();

    std::size_t index_ = 0;
    std::uint16_t port_ = 0;
    ChannelDefaults defaults_;
    ChannelDevice* device_ = nullptr;

    ByteRing receive_;
    ByteRing transmit_;
    LineSettings line_;
    ModemOutputs lines_;
    ModemInputs inputs_;
    std::uint8_t modem_changes_ = 0;  // modem_status change bits
    std::uint8_t latched_ = 0;        // line_status latched bits
    std::array<std::uint16_t, kCounterCount> counters_{};
    FlowControl flow_;
    WaterMarks marks_;
    std::uint16_t event_mask_ = 0;
    bool event_reporting_ = false;
    std::uint16_t event_word_ = 0;
    bool loopback_ = false;
    std::uint8_t receive_timeout_10ms_ = 0;
    bool transmit_paused_ = false;
    bool receive_paused_ = false;
    bool break_held_ = false;
    std::optional<TimePoint> break_until_;

    // Flow control state.
    bool xoff_received_ = false;           // our transmitter stopped by the peer's XOFF
    bool receive_full_ = false;            // above RX high, not yet back to RX low
    bool peer_told_off_ = false;           // the peer has XOFF, or will once control_ is out
    std::optional<std::uint8_t> control_;  // XON or XOFF to go ahead of the data
    std::string_view reported_hold_;       // the hold last told as an event
    const LineEventSink* events_ = nullptr;
    const SettingsSink* settings_ = nullptr;
    std::function<void()> timer_set_;

    // The device's answers still due, in the order they were asked.
    std::deque<Then> answers_due_;
    bool outputs_due_ = false;  // the outputs to follow once no answer is due
    bool break_due_ = false;    // the break to follow likewise
};

}  // namespace portbios
