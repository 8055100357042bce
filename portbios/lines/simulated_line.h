// The simulated lines between the adapter's channels.
//
// Each channel on a simulated connector has an endpoint here, and everything
// that crosses a cable or a loopback plug passes through this one class:
// characters, modem signals and breaks, routed by the wiring (wiring.h) or,
// while a channel's loopback switch is on, back to the channel itself (its
// characters and breaks; its modem lines stay on the wiring). What is sent
// into an open connector is gone, after the time it takes all the same.
//
// A character takes its sender's character time on the wire: (1 start + data
// + parity + stop bits) / rate. The transmitter takes the next one the moment
// the last has left, so a busy line runs back to back at exactly its rate,
// however seldom the line is looked at. The receiver judges each character by
// its own settings: a sender that differs in rate, word length or stop bits
// gives it a framing error, one that differs in parity a parity error, and
// only the bits both ends have survive.
//
// The line keeps time by Advance: it replays every character that finished
// since, in the order they finished, so that whatever a character sets off
// (a buffer reaching its high water mark, an XOFF, a dropped RTS) acts at
// the moment it would have on a real line, and what the receiver is told
// carries that moment. Nothing needs to wake the daemon for each character.
//
// The endpoints joined by a cable, or one alone, make a segment: nothing
// that happens on one segment reaches another, so each keeps its own time
// and is advanced on its own (AdvanceFor), a call paying only for its own
// port's. A segment with something on its wires wants a look at least every
// kLookEvery (NextLook, AdvanceDue), so that whoever looks finds it nearly
// current; looks due close together are taken together.
//
// Characters that set nothing off move as a run: a sender's characters
// that finish back to back, which the receiver would only store
// (DeviceClient::QuietRun), go over in one copy. A run ends before the
// first character that does more (a flow character, the one that reaches
// the high water mark or finds the buffer full, one with errors) and
// before any other character of the segment that does: that one is
// delivered alone, at its moment, as before. An impaired segment, and an
// end that moves no runs, goes one character at a time.
//
// A port's end may be given faults on demand (impairment.h): each character
// that crosses it is passed through them, one that is late arrives at its
// time, and the faults that come at times of their own (noise, breaks,
// glitches, the cable pulled) are replayed among the characters as they
// are. An end with none costs the line nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include "portbios/base/clock.h"
#include "portbios/lines/impairment.h"
#include "portbios/lines/wiring.h"
#include "portbios/serial/device.h"

namespace portbios {

class SimulatedLine {
public:
    explicit SimulatedLine(Wiring wiring);
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    // The device of `channel`'s endpoint, serving `client`. The device must
    // not outlive the line.
    std::unique_ptr<ChannelDevice> Connect(std::size_t channel, DeviceClient& client);

    // Delivers every character that has finished by `now`; the line's time
    // is then `now`, and what starts from here starts then.
    void Advance(TimePoint now);
    // The same for `channel`'s segment alone: itself and what it is wired
    // to.
    void AdvanceFor(std::size_t channel, TimePoint now);
    // How often at least a segment with something on its wires is looked
    // at.
    static constexpr std::chrono::milliseconds kLookEvery{50};
    // When the next segment wants its look, or a little before (a look a
    // call has put off is found so when it comes); nullopt while every wire
    // is quiet.
    std::optional<TimePoint> NextLook() const;
    // Advances to `now` every segment whose look is due by then, and, when
    // one is, those due within half a look after it, so that busy segments
    // come to be looked at together.
    void AdvanceDue(TimePoint now);
    // When the next character that concerns `channel` finishes: one it
    // sends, or one on its way to it.
    std::optional<TimePoint> NextDeadlineFor(std::size_t channel) const;

    // Gives `endpoint` these faults from `now` on (the line's time is then
    // `now`), or none (nullptr): a clean line again. What is late stays on
    // its way.
    void Impair(std::size_t endpoint, std::unique_ptr<Impairment> impairment, TimePoint now);
    const Impairment* ImpairmentOf(std::size_t endpoint) const {
        return endpoints_.at(endpoint).impairment.get();
    }
    // What `endpoint`'s client has set (its settings, DTR and RTS) and the
    // inputs it was last told, read without changing anything.
    struct EndpointView {
        LineSettings settings;
        ModemOutputs outputs;
        ModemInputs inputs;
        bool in_break = false;
    };
    EndpointView ViewOf(std::size_t endpoint) const {
        const Endpoint& e = endpoints_.at(endpoint);
        return {.settings = e.settings,
                .outputs = e.outputs,
                .inputs = e.inputs,
                .in_break = e.in_break};
    }
    // Where each fault injected is told, with the endpoint it is on.
    using FaultObserver = std::function<void(std::size_t endpoint, const InjectedFault&)>;
    void SetFaultObserver(FaultObserver observer);

private:
    class Port;

    struct OnWire {
        std::uint8_t byte = 0;
        LineSettings settings;  // the sender's, as it began
        TimePoint done;
    };

    struct Endpoint {
        DeviceClient* client = nullptr;
        std::size_t segment = 0;
        LineSettings settings;
        ModemOutputs outputs;
        ModemInputs inputs;  // as last told to the client
        bool in_break = false;
        bool loopback = false;
        bool transmit_ready = false;  // asked to look for a character to send
        std::optional<OnWire> on_wire;
        // Which character put on the wire `on_wire` is: an entry of `due`
        // for an earlier one, cut off since, is stale.
        std::uint64_t wire_serial = 0;
        // Characters sent back to back since `train_start`: each finishes
        // at the time its whole train takes, so that rounding a character's
        // time never adds up.
        TimePoint train_start{};
        std::size_t train_length = 0;
        TimePoint last_done{};
        LineSettings on_wire_settings;           // of the train
        std::unique_ptr<Impairment> impairment;  // none: a clean line
    };

    // A character that arrives late (delayed), or a break, on its way to
    // `receiver`; the earliest first, ties in the order they were sent.
    struct Late {
        TimePoint at;
        std::uint64_t order = 0;
        std::size_t receiver = 0;
        std::uint8_t byte = 0;
        std::uint8_t errors = 0;
        bool is_break = false;
        bool operator>(const Late& other) const {
            return at != other.at ? at > other.at : order > other.order;
        }
    };

    // A character on a wire, by the time it finishes (ties by endpoint, the
    // lowest first): the segment finds the next one without looking at
    // every endpoint.
    struct Due {
        TimePoint done;
        std::size_t endpoint = 0;
        std::uint64_t serial = 0;
        bool operator>(const Due& other) const {
            return done != other.done ? done > other.done : endpoint > other.endpoint;
        }
    };

    // Endpoints that only reach each other, with their own time.
    struct Segment {
        std::vector<std::size_t> endpoints;  // one or two, the lowest first
        std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
        std::vector<std::size_t> ready;     // endpoints whose transmit_ready is set
        std::vector<std::size_t> impaired;  // endpoints with faults, each once
        // The impaired endpoint whose timed fault comes first, and when;
        // kept as faults are taken and given.
        std::optional<TimePoint> next_fault;
        std::size_t next_faulty = 0;
        std::vector<Late> late;  // a heap, the earliest on top
        std::uint64_t late_order = 0;
        TimePoint now{};
        bool busy = false;  // a client is being called
        // The look it wants (see Look); when its entry in `looks_` comes,
        // and which of its entries is the one in force.
        std::optional<TimePoint> look;
        std::optional<TimePoint> queued;
        std::uint64_t look_serial = 0;
    };

    // What a segment does next: a character finishing, a late arrival, a
    // timed fault; at the same moment, what is on a wire goes first.
    enum class NextKind : std::uint8_t { Character, Late, Fault };
    struct Next {
        TimePoint at;
        std::size_t endpoint = 0;  // of a character: ties between segments
        NextKind kind = NextKind::Character;
    };
    std::optional<Next> NextOf(Segment& segment);
    // Does what `segment` does next, if it comes by `now`: a run of
    // characters, or one thing; false when nothing comes by then.
    bool Step(Segment& segment, TimePoint now);
    void Step(Segment& segment, const Next& next, TimePoint now);
    void AdvanceSegment(Segment& segment, TimePoint now);
    // Moves the runs of characters of `segment` that finish by `now` and
    // before the first character that sets something off; false when there
    // is none (the next character goes alone).
    bool MoveRuns(Segment& segment, TimePoint now);
    // How many of `endpoint`'s train, from the one on its wire, finish by
    // `limit`.
    std::size_t FinishedBy(const Endpoint& endpoint, TimePoint limit) const;
    // When the `index`th of the train, from the one on the wire, finishes.
    static TimePoint DoneOf(const Endpoint& endpoint, std::size_t index);

    // The look `segment` wants, from what it has coming: kLookEvery after
    // its time (or when the next thing comes, if later) while anything is
    // on its way; none while nothing is.
    void Look(Segment& segment);
    void WantLook(Segment& segment, std::optional<TimePoint> look);
    Segment& SegmentOf(std::size_t endpoint) { return segments_[endpoints_[endpoint].segment]; }

    // Where what `channel` sends arrives.
    std::optional<std::size_t> ReceiverOf(std::size_t channel) const;
    ModemInputs InputsOf(std::size_t channel) const;
    // Tells `channel` its inputs if they changed.
    void Refresh(std::size_t channel);

    void SetOutputs(std::size_t channel, ModemOutputs outputs);
    void SetBreak(std::size_t channel, bool on);
    void TransmitReady(std::size_t channel);
    void MarkReady(std::size_t channel);
    // Puts the next character of every idle transmitter of `segment` that
    // was asked on its wire, at the segment's time. What a client does while
    // it is called (asking again, for itself or another) waits for the
    // current call to end and is taken in the same run, never by a nested
    // one.
    void StartTransmitters(Segment& segment);
    // Puts `index`'s next character on its wire, its transmitter asked at
    // `at`.
    void TakeNext(Segment& segment, std::size_t index, TimePoint at);
    void Deliver(std::size_t sender, const OnWire& character);
    // Deliver through the faults of the sender's and the receiver's ends.
    void DeliverImpaired(std::size_t sender, std::size_t receiver, const OnWire& character);
    // What has arrived, told to `receiver` now.
    void Arrive(std::size_t receiver, std::uint8_t byte, std::uint8_t errors, bool is_break);
    // A timed fault of `endpoint`'s, carried out now.
    void CarryOut(std::size_t endpoint, const TimedFault& fault);
    void FindNextFault(Segment& segment);

    bool Current(const Due& due) const {
        const Endpoint& endpoint = endpoints_[due.endpoint];
        return endpoint.on_wire && endpoint.wire_serial == due.serial;
    }

    // A segment's look, by its time; an entry whose serial is not the
    // segment's is stale and skipped.
    struct LookEntry {
        TimePoint at;
        std::size_t segment = 0;
        std::uint64_t serial = 0;
        bool operator>(const LookEntry& other) const {
            return at != other.at ? at > other.at : segment > other.segment;
        }
    };
    void DropStaleLooks();

    Wiring wiring_;
    std::vector<Endpoint> endpoints_;
    std::vector<Segment> segments_;
    std::priority_queue<LookEntry, std::vector<LookEntry>, std::greater<>> looks_;
    // Where a run is gathered, and what its sender gives up.
    std::vector<std::uint8_t> run_;
    std::vector<std::uint8_t> taken_;
    FaultObserver fault_observer_;
};

// What a receiver set to `receiver` finds in a character sent with `sender`:
// line status error bits (framing, parity).
std::uint8_t ReceiveErrors(const LineSettings& sender, const LineSettings& receiver);
// The bits of `byte` that survive a sender and a receiver of these word
// lengths.
std::uint8_t SurvivingBits(std::uint8_t byte, const LineSettings& sender,
                           const LineSettings& receiver);

}  // namespace portbios
