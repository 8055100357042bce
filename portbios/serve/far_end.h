// What every served port shares: the far end of its channel on the line.
// It holds the endpoint's settings and outputs, the inputs the cable gives
// it, and the bytes from outside waiting to go on the wire, bounded: the
// outside is read only while there is room, so a client that writes faster
// than the line runs is held back by its own connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

#include "portbios/serve/served_port.h"

namespace portbios::serve {

class FarEnd : public ServedPort {
public:
    // What a client's writes may have waiting for the line: a page, some
    // 0.35 s at 115200 bit/s, so that the client is held off (not read)
    // soon after the line falls behind, and never piles up far ahead of it.
    static constexpr std::size_t kMaxToLineBytes = 4096;

    FarEnd(std::uint16_t port, const LineSettings& settings, const LineEventSink& events)
        : port_(port), defaults_(settings), settings_(settings), events_(events) {}

    void Attach(std::unique_ptr<ChannelDevice> endpoint) override;

    // DeviceClient: what the far end puts on the wire.
    std::optional<std::uint8_t> NextTransmitByte() override;
    // The cable's inputs: kept, and what was held back for CTS sent.
    void InputsChanged(ModemInputs inputs, TimePoint at) final;

    // Bytes from outside that were dropped before the line carried them
    // (a client that reset its connection), since the port was made.
    std::uint64_t dropped_to_line_bytes() const { return dropped_to_line_bytes_; }
    // Bytes from outside now waiting for the line.
    std::size_t waiting_for_line_bytes() const { return to_line_.size(); }
    std::uint64_t DroppedBytes() const final { return dropped_bytes_; }

protected:
    // Whether the far end holds back what it sends: set by the served
    // port's flow control.
    virtual bool TransmitHeld() const { return false; }
    // The cable's inputs changed from `before` to inputs().
    virtual void InputsChangedFrom(ModemInputs /*before*/, TimePoint /*at*/) {}
    // The cable's inputs, as the line last told them.
    ModemInputs inputs() const { return inputs_; }

    std::size_t ToLineRoom() const { return kMaxToLineBytes - to_line_.size(); }
    // The line took bytes from a full queue, or the queue was emptied: a
    // port that stopped reading its outside for want of room reads again.
    virtual void RoomMade() {}
    // The line asked for the next byte and none was waiting: all that came
    // from outside has been carried.
    virtual void ToLineCarried() {}
    bool ToLineEmpty() const { return to_line_.empty(); }
    // At most ToLineRoom() bytes.
    void ToLine(std::span<const std::uint8_t> data);
    void PurgeToLine() {
        to_line_.clear();
        RoomMade();
    }
    // What waits for the line is thrown away, counted; how many bytes.
    std::size_t DropToLine() {
        const std::size_t dropped = to_line_.size();
        dropped_to_line_bytes_ += dropped;
        PurgeToLine();
        return dropped;
    }

    void SetFarSettings(const LineSettings& settings);
    void SetFarOutputs(ModemOutputs outputs);
    void SetFarBreak(bool on);
    // The far end as it was before anyone outside came: the channel's
    // default settings, DTR and RTS low, no break, nothing to send.
    void ResetFarEnd();
    // Of what the line brought for the outside, `taken` bytes were taken
    // and `dropped` dropped: counted, and the first drop after bytes were
    // taken again (a new burst) told as an event.
    void Delivered(std::size_t taken, std::size_t dropped, TimePoint at, const char* toward);
    void Tell(LineEventKind kind, TimePoint at, std::string detail) const {
        events_.Tell(port_, kind, at, std::move(detail));
    }
    // What it is the far end of, as the log and a refused client are told:
    // "port 3", or "pair modem end A" on a line between two programs outside.
    std::string Name() const {
        if (events_.pair.empty()) return "port " + std::to_string(port_);
        std::string name = "pair ";
        name += events_.pair;
        name += " end ";
        name += events_.end;
        return name;
    }

    std::uint16_t port_ = 0;
    LineSettings defaults_;
    LineSettings settings_;
    ModemOutputs outputs_;
    bool in_break_ = false;
    std::unique_ptr<ChannelDevice> endpoint_;  // the line's, at the far end of the cable

private:
    const LineEventSink& events_;
    ModemInputs inputs_;
    std::deque<std::uint8_t> to_line_;
    std::uint64_t dropped_to_line_bytes_ = 0;
    std::uint64_t dropped_bytes_ = 0;
    bool dropping_ = false;  // in a burst of drops, told already
};

}  // namespace portbios::serve
