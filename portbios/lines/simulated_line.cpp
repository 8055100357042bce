#include "portbios/lines/simulated_line.h"

#include <algorithm>
#include <array>

#include "portbios/serial/register_bits.h"

namespace portbios {
namespace {

// The most characters timed from one start (see StartTransmitters): a character's end is
// the start plus its count times the character time, which after this many
// is still far from overflowing, and starting afresh costs at most a
// nanosecond of rounding.
constexpr std::size_t kLongestTrain = std::size_t{1} << 20;
// The most characters one run moves: a transmit buffer's worth, a look's
// worth at any rate.
constexpr std::size_t kLongestRun = 4096;
// The fewest characters worth a run.
constexpr std::size_t kShortestRun = 4;

}  // namespace

class SimulatedLine::Port final : public ChannelDevice {
public:
    Port(SimulatedLine& line, std::size_t channel) : line_(line), channel_(channel) {}

    Outcome ApplySettings(const LineSettings& settings) override {
        Self().settings = settings;
        return Outcome::Done;
    }
    Outcome SetOutputs(ModemOutputs outputs) override {
        line_.SetOutputs(channel_, outputs);
        return Outcome::Done;
    }
    Outcome SetBreak(bool on) override {
        line_.SetBreak(channel_, on);
        return Outcome::Done;
    }
    Outcome SetLoopback(bool on) override {
        Self().loopback = on;
        return Outcome::Done;
    }
    ModemInputs Inputs() const override { return line_.InputsOf(channel_); }
    bool Sending() const override { return line_.endpoints_[channel_].on_wire.has_value(); }
    void TransmitReady() override { line_.TransmitReady(channel_); }
    // An emptied transmitter stops short: the character on the wire is cut
    // off and never arrives.
    void PurgeTransmit() override { Self().on_wire.reset(); }

private:
    Endpoint& Self() { return line_.endpoints_[channel_]; }

    SimulatedLine& line_;
    std::size_t channel_ = 0;
};

std::uint8_t ReceiveErrors(const LineSettings& sender, const LineSettings& receiver) {
    std::uint8_t errors = 0;
    if (sender.rate_index != receiver.rate_index || sender.data_bits != receiver.data_bits ||
        sender.stop_bits != receiver.stop_bits) {
        errors |= line_status::kFramingError;
    }
    if (sender.parity != receiver.parity) errors |= line_status::kParityError;
    return errors;
}

std::uint8_t SurvivingBits(std::uint8_t byte, const LineSettings& sender,
                           const LineSettings& receiver) {
    // With 8 data bits against 7 the mask is 0x7F, so 0xC1 arrives as 0x41.
    const unsigned bits = std::min(sender.data_bits, receiver.data_bits);
    return static_cast<std::uint8_t>(byte & ((1u << bits) - 1u));
}

SimulatedLine::SimulatedLine(Wiring wiring)
    : wiring_(std::move(wiring)),
      endpoints_(wiring_.size()),
      run_(2 * kLongestRun),
      taken_(kLongestRun) {
    std::vector<bool> placed(endpoints_.size(), false);
    for (std::size_t i = 0; i < endpoints_.size(); ++i) {
        if (placed[i]) continue;
        Segment segment;
        segment.endpoints.push_back(i);
        if (const std::optional<std::size_t> far = wiring_.FarEnd(i); far && *far != i) {
            segment.endpoints.push_back(*far);
        }
        for (const std::size_t endpoint : segment.endpoints) {
            placed[endpoint] = true;
            endpoints_[endpoint].segment = segments_.size();
        }
        segments_.push_back(std::move(segment));
    }
}

SimulatedLine::~SimulatedLine() = default;

std::unique_ptr<ChannelDevice> SimulatedLine::Connect(std::size_t channel, DeviceClient& client) {
    endpoints_.at(channel).client = &client;
    return std::make_unique<Port>(*this, channel);
}

std::optional<SimulatedLine::Next> SimulatedLine::NextOf(Segment& segment) {
    while (!segment.due.empty() && !Current(segment.due.top())) segment.due.pop();  // cut off
    std::optional<Next> next;
    if (!segment.due.empty()) {
        next = Next{.at = segment.due.top().done,
                    .endpoint = segment.due.top().endpoint,
                    .kind = NextKind::Character};
    }
    if (!segment.late.empty() && (!next || segment.late.front().at < next->at)) {
        next = Next{.at = segment.late.front().at,
                    .endpoint = segment.late.front().receiver,
                    .kind = NextKind::Late};
    }
    if (segment.next_fault && (!next || *segment.next_fault < next->at)) {
        next = Next{
            .at = *segment.next_fault, .endpoint = segment.next_faulty, .kind = NextKind::Fault};
    }
    return next;
}

bool SimulatedLine::Step(Segment& segment, TimePoint now) {
    const std::optional<Next> next = NextOf(segment);
    if (!next || next->at > now) return false;
    Step(segment, *next, now);
    return true;
}

void SimulatedLine::Step(Segment& segment, const Next& next_thing, TimePoint now) {
    const Next* next = &next_thing;
    // A character or two due go alone: a run would cost them more.
    if (next->kind == NextKind::Character && segment.impaired.empty() && segment.late.empty() &&
        FinishedBy(endpoints_[next->endpoint], now) >= kShortestRun && MoveRuns(segment, now)) {
        return;
    }
    segment.now = std::max(segment.now, next->at);
    switch (next->kind) {
        case NextKind::Character: {
            const Due first = segment.due.top();
            segment.due.pop();
            Endpoint& sender = endpoints_[first.endpoint];
            const OnWire character = *sender.on_wire;
            sender.on_wire.reset();
            Deliver(first.endpoint, character);
            MarkReady(first.endpoint);  // back to back: the next one starts now
            break;
        }
        case NextKind::Late: {
            std::pop_heap(segment.late.begin(), segment.late.end(), std::greater<>());
            const Late late = segment.late.back();
            segment.late.pop_back();
            Arrive(late.receiver, late.byte, late.errors, late.is_break);
            break;
        }
        case NextKind::Fault: {
            const std::size_t faulty = segment.next_faulty;
            const TimedFault fault = endpoints_[faulty].impairment->TakeTimed();
            FindNextFault(segment);
            CarryOut(faulty, fault);
            break;
        }
    }
    StartTransmitters(segment);
}

void SimulatedLine::AdvanceSegment(Segment& segment, TimePoint now) {
    std::optional<Next> next = NextOf(segment);
    while (next && next->at <= now) {
        Step(segment, *next, now);
        next = NextOf(segment);
    }
    segment.now = std::max(segment.now, now);
    WantLook(segment, next ? std::optional<TimePoint>(std::max(next->at, segment.now + kLookEvery))
                           : std::nullopt);
}

void SimulatedLine::AdvanceFor(std::size_t channel, TimePoint now) {
    AdvanceSegment(SegmentOf(channel), now);
}

// Across segments, whatever sets something off goes in the order of its
// moment: the segment whose next thing comes first takes its step. A run of
// characters may reach past another segment's next thing: it sets nothing
// off, so no one can tell.
void SimulatedLine::Advance(TimePoint now) {
    struct Turn {
        Next next;
        std::size_t segment = 0;
        bool operator>(const Turn& other) const {
            if (next.at != other.next.at) return next.at > other.next.at;
            if (next.kind != other.next.kind) return next.kind > other.next.kind;
            return next.endpoint > other.next.endpoint;
        }
    };
    std::priority_queue<Turn, std::vector<Turn>, std::greater<>> turns;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (const std::optional<Next> next = NextOf(segments_[i]); next && next->at <= now) {
            turns.push({.next = *next, .segment = i});
        }
    }
    while (!turns.empty()) {
        const Turn turn = turns.top();
        turns.pop();
        Segment& segment = segments_[turn.segment];
        std::optional<Next> next = NextOf(segment);
        if (!next || next->at > now) continue;
        if (next->at != turn.next.at || next->kind != turn.next.kind ||
            next->endpoint != turn.next.endpoint) {
            turns.push({.next = *next, .segment = turn.segment});  // moved meanwhile
            continue;
        }
        Step(segment, now);
        next = NextOf(segment);
        if (next && next->at <= now) turns.push({.next = *next, .segment = turn.segment});
    }
    for (Segment& segment : segments_) {
        segment.now = std::max(segment.now, now);
        Look(segment);
    }
}

TimePoint SimulatedLine::DoneOf(const Endpoint& endpoint, std::size_t index) {
    return endpoint.train_start + endpoint.on_wire_settings.TimeFor(endpoint.train_length + index);
}

std::size_t SimulatedLine::FinishedBy(const Endpoint& endpoint, TimePoint limit) const {
    if (!endpoint.on_wire || limit < endpoint.on_wire->done) return 0;
    const LineSettings& format = endpoint.on_wire_settings;
    // Far enough for the longest run; the product below stays far from
    // overflowing.
    const std::chrono::nanoseconds most = format.TimeFor(endpoint.train_length + kLongestRun);
    const std::chrono::nanoseconds since = std::min(
        std::chrono::duration_cast<std::chrono::nanoseconds>(limit - endpoint.train_start), most);
    // The train's length by `limit`: TimeFor(length) <= since.
    constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
    const std::uint64_t length = static_cast<std::uint64_t>(since.count()) * format.rate_baud() /
                                 (std::uint64_t{format.BitsPerCharacter()} * kNanosPerSecond);
    return length >= endpoint.train_length ? length - endpoint.train_length + 1 : 0;
}

bool SimulatedLine::MoveRuns(Segment& segment, TimePoint now) {
    // Each sender's run, planned: its characters (the one on the wire
    // first) as the receiver reads them, how many would only be stored,
    // and the moment of the first that does more.
    struct Plan {
        std::size_t sender = 0;
        std::optional<std::size_t> receiver;
        std::uint8_t* bytes = nullptr;
        std::size_t quiet = 0;
    };
    std::array<Plan, 2> plans{};
    std::size_t planned = 0;
    std::optional<TimePoint> stop;
    const auto stop_at = [&stop](TimePoint at) {
        if (!stop || at < *stop) stop = at;
    };
    for (const std::size_t index : segment.endpoints) {
        Endpoint& sender = endpoints_[index];
        if (!sender.on_wire || sender.on_wire->done > now || sender.client == nullptr) continue;
        const OnWire& first = *sender.on_wire;
        Plan& plan = plans[planned];
        plan.sender = index;
        plan.receiver = ReceiverOf(index);
        plan.bytes = run_.data() + planned * kLongestRun;
        ++planned;
        DeviceClient* to = plan.receiver ? endpoints_[*plan.receiver].client : nullptr;
        const LineSettings* own = to != nullptr ? &endpoints_[*plan.receiver].settings : nullptr;
        // A train whose settings changed starts again; a receiver that
        // finds errors is told of each.
        if (sender.settings != sender.on_wire_settings ||
            (own != nullptr && ReceiveErrors(first.settings, *own) != 0)) {
            stop_at(first.done);
            continue;
        }
        // The train times itself from its start: a run stays within it.
        const std::size_t by_now = FinishedBy(sender, now);
        std::size_t count = std::min(by_now, kLongestRun);
        if (sender.train_length <= kLongestTrain) {
            count = std::min(count, kLongestTrain - sender.train_length + 1);
        }
        plan.bytes[0] = first.byte;
        std::size_t have = 1;
        if (count > 1) have += sender.client->PeekTransmitBlock({plan.bytes + 1, count - 1});
        if (own != nullptr && own->data_bits < 8) {
            for (std::size_t i = 0; i < have; ++i) {
                plan.bytes[i] = SurvivingBits(plan.bytes[i], first.settings, *own);
            }
        }
        plan.quiet = to != nullptr ? to->QuietRun({plan.bytes, have}) : have;
        if (plan.quiet < have) {
            stop_at(DoneOf(sender, plan.quiet));
        } else if (have < by_now) {
            // The next one may come by then, and what it is (an XOFF ahead
            // of the data, the next of a run cut short) is not known yet.
            stop_at(DoneOf(sender, have));
        }
    }
    // Two senders into one receiver (a channel looped back, its far end
    // sending too) interleave character by character.
    if (planned == 2 && plans[0].receiver && plans[0].receiver == plans[1].receiver) return false;
    bool moved = false;
    TimePoint latest = segment.now;
    for (std::size_t k = 0; k < planned; ++k) {
        const Plan& plan = plans[k];
        Endpoint& sender = endpoints_[plan.sender];
        std::size_t count = plan.quiet;
        if (stop) count = std::min(count, FinishedBy(sender, *stop - std::chrono::nanoseconds(1)));
        if (count == 0) continue;
        segment.busy = true;
        if (count > 1) {
            count = 1 + sender.client->NextTransmitBlock({taken_.data(), count - 1});
        }
        const TimePoint last = DoneOf(sender, count - 1);
        sender.on_wire.reset();
        sender.train_length += count - 1;
        sender.last_done = last;
        if (plan.receiver) {
            if (DeviceClient* to = endpoints_[*plan.receiver].client) {
                to->ReceivedBlock({plan.bytes, count}, last);
            }
        }
        TakeNext(segment, plan.sender, last);  // back to back: the next one starts then
        segment.busy = false;
        latest = std::max(latest, last);
        moved = true;
    }
    segment.now = latest;
    if (moved) StartTransmitters(segment);  // asked meanwhile
    return moved;
}

void SimulatedLine::Look(Segment& segment) {
    std::optional<TimePoint> look;
    if (const std::optional<Next> next = NextOf(segment)) {
        look = std::max(next->at, segment.now + kLookEvery);
    }
    WantLook(segment, look);
}

// A look that comes later than the one queued leaves that entry be: when it
// comes up it is queued again for the later time. So a segment has one
// entry in force however often its look moves on, and a call that moves it
// costs the queue nothing.
void SimulatedLine::WantLook(Segment& segment, std::optional<TimePoint> look) {
    if (look == segment.look) return;
    segment.look = look;
    if (!look) {
        DropStaleLooks();
        return;
    }
    if (segment.queued && *segment.queued <= *look) return;
    // Earlier than its entry, or none queued: a new entry, which comes
    // before the one it replaces.
    ++segment.look_serial;
    segment.queued = look;
    looks_.push({.at = *look,
                 .segment = static_cast<std::size_t>(&segment - segments_.data()),
                 .serial = segment.look_serial});
}

// Entries replaced by an earlier one, and those of segments that want no
// look, leave the top; the top is then the next look or comes before it.
void SimulatedLine::DropStaleLooks() {
    while (!looks_.empty()) {
        const LookEntry& top = looks_.top();
        Segment& segment = segments_[top.segment];
        if (segment.look_serial == top.serial && segment.look) return;
        if (segment.look_serial == top.serial) segment.queued.reset();
        looks_.pop();
    }
}

std::optional<TimePoint> SimulatedLine::NextLook() const {
    if (looks_.empty()) return std::nullopt;
    return looks_.top().at;
}

void SimulatedLine::AdvanceDue(TimePoint now) {
    // Only a look that is due brings the others near it along: a turn that
    // has one due is a turn the line's own timer ended, rarely a call's.
    if (looks_.empty() || looks_.top().at > now) return;
    const TimePoint until = now + kLookEvery / 2;
    while (!looks_.empty() && looks_.top().at <= until) {
        const LookEntry entry = looks_.top();
        looks_.pop();
        Segment& segment = segments_[entry.segment];
        if (segment.look_serial != entry.serial) continue;
        segment.queued.reset();
        if (!segment.look) continue;
        if (*segment.look > until) {  // moved on since: queued again for then
            segment.queued = segment.look;
            looks_.push({.at = *segment.look, .segment = entry.segment, .serial = entry.serial});
            continue;
        }
        segment.look.reset();
        AdvanceSegment(segment, now);
    }
    DropStaleLooks();
}

// Only the channel itself (what it sends, or what its loopback brings back)
// and the far end of its connector send to it.
std::optional<TimePoint> SimulatedLine::NextDeadlineFor(std::size_t channel) const {
    std::optional<TimePoint> earliest;
    auto consider = [&](std::size_t sender) {
        const Endpoint& endpoint = endpoints_[sender];
        if (!endpoint.on_wire || (sender != channel && ReceiverOf(sender) != channel)) return;
        if (!earliest || endpoint.on_wire->done < *earliest) earliest = endpoint.on_wire->done;
    };
    consider(channel);
    const std::optional<std::size_t> far = wiring_.FarEnd(channel);
    if (far && *far != channel) consider(*far);
    const Segment& segment = segments_[endpoints_[channel].segment];
    if (segment.impaired.empty() && segment.late.empty()) return earliest;
    const auto sooner = [&earliest](std::optional<TimePoint> at) {
        if (at && (!earliest || *at < *earliest)) earliest = at;
    };
    for (const Late& late : segment.late) {
        if (late.receiver == channel) sooner(late.at);
    }
    // A timed fault of its own end or of the far end's may reach it.
    if (const Impairment* own = endpoints_[channel].impairment.get()) sooner(own->NextTimed());
    if (far && *far != channel) {
        if (const Impairment* theirs = endpoints_[*far].impairment.get()) {
            sooner(theirs->NextTimed());
        }
    }
    return earliest;
}

std::optional<std::size_t> SimulatedLine::ReceiverOf(std::size_t channel) const {
    if (endpoints_[channel].loopback) return channel;
    return wiring_.FarEnd(channel);
}

ModemInputs SimulatedLine::InputsOf(std::size_t channel) const {
    ModemInputs inputs =
        wiring_.InputsOf(channel, [this](std::size_t other) { return endpoints_[other].outputs; });
    if (segments_[endpoints_[channel].segment].impaired.empty()) return inputs;
    const Impairment* own = endpoints_[channel].impairment.get();
    const std::optional<std::size_t> far = wiring_.FarEnd(channel);
    const Impairment* theirs = far ? endpoints_[*far].impairment.get() : nullptr;
    if ((own != nullptr && own->Unplugged()) || (theirs != nullptr && theirs->Unplugged())) {
        return {};
    }
    if (own != nullptr) inputs = own->Glitched(FaultDirection::Receive, inputs);
    if (theirs != nullptr) inputs = theirs->Glitched(FaultDirection::Transmit, inputs);
    return inputs;
}

void SimulatedLine::Refresh(std::size_t channel) {
    Endpoint& endpoint = endpoints_[channel];
    const ModemInputs inputs = InputsOf(channel);
    if (inputs == endpoint.inputs) return;
    endpoint.inputs = inputs;
    if (endpoint.client == nullptr) return;
    Segment& segment = SegmentOf(channel);
    const bool was_busy = segment.busy;
    segment.busy = true;
    endpoint.client->InputsChanged(inputs, segment.now);
    segment.busy = was_busy;
    if (!segment.busy) StartTransmitters(segment);
}

void SimulatedLine::SetOutputs(std::size_t channel, ModemOutputs outputs) {
    endpoints_[channel].outputs = outputs;
    if (const std::optional<std::size_t> far = wiring_.FarEnd(channel)) Refresh(*far);
}

void SimulatedLine::SetBreak(std::size_t channel, bool on) {
    Endpoint& endpoint = endpoints_[channel];
    const bool starts = on && !endpoint.in_break;
    endpoint.in_break = on;
    if (!starts) return;
    if (const std::optional<std::size_t> receiver = ReceiverOf(channel)) {
        if (DeviceClient* client = endpoints_[*receiver].client) {
            Segment& segment = SegmentOf(*receiver);
            const bool was_busy = segment.busy;
            segment.busy = true;
            client->BreakReceived(segment.now);
            segment.busy = was_busy;
        }
    }
}

void SimulatedLine::TransmitReady(std::size_t channel) {
    MarkReady(channel);
    Segment& segment = SegmentOf(channel);
    if (!segment.busy) StartTransmitters(segment);
}

void SimulatedLine::MarkReady(std::size_t channel) {
    Endpoint& endpoint = endpoints_[channel];
    if (endpoint.transmit_ready) return;
    endpoint.transmit_ready = true;
    SegmentOf(channel).ready.push_back(channel);
}

void SimulatedLine::StartTransmitters(Segment& segment) {
    segment.busy = true;
    while (!segment.ready.empty()) {
        const std::size_t index = segment.ready.back();
        segment.ready.pop_back();
        endpoints_[index].transmit_ready = false;
        TakeNext(segment, index, segment.now);
    }
    segment.busy = false;
}

void SimulatedLine::TakeNext(Segment& segment, std::size_t index, TimePoint at) {
    Endpoint& endpoint = endpoints_[index];
    if (endpoint.on_wire || endpoint.client == nullptr) return;
    const std::optional<std::uint8_t> byte = endpoint.client->NextTransmitByte();
    if (!byte) return;
    // A train starts again now and then, so that its time stays far
    // from overflowing; a nanosecond of rounding then is all it costs.
    const bool back_to_back = endpoint.train_length > 0 && endpoint.train_length < kLongestTrain &&
                              endpoint.last_done == at &&
                              endpoint.on_wire_settings == endpoint.settings;
    if (!back_to_back) {
        endpoint.train_start = at;
        endpoint.train_length = 0;
    }
    ++endpoint.train_length;
    const TimePoint done = endpoint.train_start + endpoint.settings.TimeFor(endpoint.train_length);
    endpoint.on_wire = OnWire{.byte = *byte, .settings = endpoint.settings, .done = done};
    ++endpoint.wire_serial;
    segment.due.push({.done = done, .endpoint = index, .serial = endpoint.wire_serial});
    endpoint.on_wire_settings = endpoint.settings;
    endpoint.last_done = done;
    // A wire that was quiet wants its segment looked at again.
    const TimePoint look = std::max(done, at + kLookEvery);
    if (!segment.look || look < *segment.look) WantLook(segment, look);
}

void SimulatedLine::Deliver(std::size_t sender, const OnWire& character) {
    const std::optional<std::size_t> receiver = ReceiverOf(sender);
    if (!receiver) return;  // an open connector: the character is gone
    Endpoint& to = endpoints_[*receiver];
    if (to.client == nullptr) return;
    Segment& segment = SegmentOf(sender);
    if (!segment.impaired.empty() && (endpoints_[sender].impairment || to.impairment)) {
        DeliverImpaired(sender, *receiver, character);
        return;
    }
    segment.busy = true;
    to.client->Received(SurvivingBits(character.byte, character.settings, to.settings),
                        ReceiveErrors(character.settings, to.settings), segment.now);
    segment.busy = false;
}

void SimulatedLine::DeliverImpaired(std::size_t sender, std::size_t receiver,
                                    const OnWire& character) {
    Segment& segment = SegmentOf(sender);
    const TimePoint now = segment.now;
    const LineSettings& format = character.settings;
    Passage passage{.frame = WireFrame(character.byte, format), .copies = 1, .arrives = now};
    if (Impairment* sent = endpoints_[sender].impairment.get()) {
        sent->Pass(FaultDirection::Transmit, passage, format, now);
    }
    if (Impairment* received = endpoints_[receiver].impairment.get()) {
        received->Pass(FaultDirection::Receive, passage, format, now);
    }
    const FrameReading reading = ReadFrame(passage.frame, format);
    if (passage.copies == 0 || !reading.seen) return;
    const LineSettings& own = endpoints_[receiver].settings;
    const std::uint8_t byte = SurvivingBits(reading.byte, format, own);
    const auto errors = static_cast<std::uint8_t>(ReceiveErrors(format, own) | reading.errors);
    for (unsigned copy = 0; copy < passage.copies; ++copy) {
        if (passage.arrives <= now) {
            Arrive(receiver, byte, errors, reading.is_break);
            continue;
        }
        segment.late.push_back({.at = passage.arrives,
                                .order = segment.late_order++,
                                .receiver = receiver,
                                .byte = byte,
                                .errors = errors,
                                .is_break = reading.is_break});
        std::push_heap(segment.late.begin(), segment.late.end(), std::greater<>());
    }
}

void SimulatedLine::Arrive(std::size_t receiver, std::uint8_t byte, std::uint8_t errors,
                           bool is_break) {
    DeviceClient* client = endpoints_[receiver].client;
    if (client == nullptr) return;
    Segment& segment = SegmentOf(receiver);
    const bool was_busy = segment.busy;
    segment.busy = true;
    if (is_break) {
        client->BreakReceived(segment.now);
    } else {
        client->Received(byte, errors, segment.now);
    }
    segment.busy = was_busy;
}

void SimulatedLine::CarryOut(std::size_t endpoint, const TimedFault& fault) {
    // Receive: what reaches the port itself; Transmit: what reaches the far
    // end.
    const std::optional<std::size_t> far = ReceiverOf(endpoint);
    const std::optional<std::size_t> target =
        fault.side == FaultDirection::Transmit ? far : std::optional<std::size_t>(endpoint);
    switch (fault.kind) {
        case FaultKind::Noise: {
            if (!target) return;
            const LineSettings& format = endpoints_[*target].settings;
            const unsigned bits = (1u << format.BitsPerCharacter()) - 1u;
            const auto frame =
                static_cast<std::uint16_t>(fault.noise & bits & ~1u);  // its start bit
            const FrameReading reading = ReadFrame(frame, format);
            Arrive(*target, reading.byte, reading.errors, reading.is_break);
            return;
        }
        case FaultKind::Break:
            if (target && fault.starts) Arrive(*target, 0, 0, true);
            return;
        case FaultKind::Glitch:
            if (fault.side == FaultDirection::Receive) {
                Refresh(endpoint);
            } else if (const std::optional<std::size_t> wired = wiring_.FarEnd(endpoint)) {
                Refresh(*wired);
            }
            return;
        case FaultKind::Unplug:
            Refresh(endpoint);
            if (const std::optional<std::size_t> wired = wiring_.FarEnd(endpoint)) {
                if (*wired != endpoint) Refresh(*wired);
            }
            return;
        default:
            return;
    }
}

void SimulatedLine::Impair(std::size_t endpoint, std::unique_ptr<Impairment> impairment,
                           TimePoint now) {
    Advance(now);
    Endpoint& impaired = endpoints_.at(endpoint);
    Segment& segment = SegmentOf(endpoint);
    impaired.impairment = std::move(impairment);
    std::erase(segment.impaired, endpoint);
    if (impaired.impairment) {
        segment.impaired.push_back(endpoint);
        impaired.impairment->SetObserver([this, endpoint](const InjectedFault& fault) {
            if (fault_observer_) fault_observer_(endpoint, fault);
        });
    }
    FindNextFault(segment);
    // A glitch or an unplug ends with the faults that made it.
    Refresh(endpoint);
    if (const std::optional<std::size_t> far = wiring_.FarEnd(endpoint); far && *far != endpoint) {
        Refresh(*far);
    }
    Look(segment);
}

void SimulatedLine::FindNextFault(Segment& segment) {
    segment.next_fault.reset();
    for (const std::size_t endpoint : segment.impaired) {
        const std::optional<TimePoint> timed = endpoints_[endpoint].impairment->NextTimed();
        if (timed && (!segment.next_fault || *timed < *segment.next_fault)) {
            segment.next_fault = timed;
            segment.next_faulty = endpoint;
        }
    }
}

void SimulatedLine::SetFaultObserver(FaultObserver observer) {
    fault_observer_ = std::move(observer);
}

}  // namespace portbios
