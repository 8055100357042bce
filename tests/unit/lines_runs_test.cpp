// Characters that cross as a run arrive as they would one at a time: the
// same bytes, counters, status and events, at the same moments, however
// seldom the line is advanced. And each segment of the line keeps its own
// time: a port's segment is advanced alone, and a busy one asks for a look.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "portbios/channel/channel.h"
#include "portbios/lines/simulated_line.h"
#include "portbios/serial/event_sink.h"
#include "portbios/serial/events.h"
#include "portbios/serial/register_bits.h"
#include "tests/support/recording_log.h"

namespace portbios::testing {
namespace lines_runs_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kRate115200 = 12;

// Stands between the line and a channel. With runs on it passes the
// channel's answers through, and counts what the line hands over at once;
// with runs off it answers as a client that moves none, so that the line
// takes every character alone.
class Forwarder final : public DeviceClient {
public:
    Forwarder(Channel& channel, bool runs) : channel_(channel), runs_(runs) {}

    std::optional<std::uint8_t> NextTransmitByte() override { return channel_.NextTransmitByte(); }
    std::optional<std::uint8_t> NextFlowCharacter() override {
        return channel_.NextFlowCharacter();
    }
    std::size_t NextTransmitBlock(std::span<std::uint8_t> into) override {
        return runs_ ? channel_.NextTransmitBlock(into) : DeviceClient::NextTransmitBlock(into);
    }
    std::size_t PeekTransmitBlock(std::span<std::uint8_t> into) const override {
        return runs_ ? channel_.PeekTransmitBlock(into) : 0;
    }
    std::size_t QuietRun(std::span<const std::uint8_t> bytes) const override {
        return runs_ ? channel_.QuietRun(bytes) : 0;
    }
    void Received(std::uint8_t byte, std::uint8_t errors, TimePoint at) override {
        ++deliveries;
        ++characters;
        channel_.Received(byte, errors, at);
    }
    void ReceivedBlock(std::span<const std::uint8_t> bytes, TimePoint at) override {
        ++deliveries;
        characters += bytes.size();
        channel_.ReceivedBlock(bytes, at);
    }
    void BreakReceived(TimePoint at) override { channel_.BreakReceived(at); }
    void InputsChanged(ModemInputs inputs, TimePoint at) override {
        channel_.InputsChanged(inputs, at);
    }

    std::size_t deliveries = 0;  // calls that brought characters
    std::size_t characters = 0;

private:
    Channel& channel_;
    bool runs_ = false;
};

struct Scenario {
    const char* name;
    bool cable = true;  // ports 0 and 1 cabled; else port 0 on a loopback plug
    FlowControl flow;
    WaterMarks marks;
    LineSettings near;            // port 0's
    LineSettings far;             // port 1's
    std::size_t read_a_step = 0;  // what each program takes every step
    bool flow_characters_in_data = false;
    std::uint8_t high_bit = 0;  // set in every byte sent
    // Most characters cross in runs: none lost to a full buffer, none with
    // errors.
    bool runs = true;
};

// What the programs saw, step by step, and what the ports told.
struct Seen {
    std::vector<std::string> steps;
    std::vector<std::string> events;

    bool operator==(const Seen&) const = default;
};

struct Result {
    Seen seen;
    std::size_t characters = 0;  // that reached a receiver
    std::size_t deliveries = 0;
};

// What port `port` sends: printable characters, and for port 0 now and then
// an XOFF, then an XON behind it (had both ends sent them, both could stop
// for good).
std::string Data(const Scenario& scenario, std::size_t port, std::size_t count,
                 std::size_t offset) {
    std::string data;
    for (std::size_t i = offset; i < offset + count; ++i) {
        char c = static_cast<char>(scenario.high_bit | (' ' + i % 95));
        if (scenario.flow_characters_in_data && port == 0 && i % 300 >= 290) {
            c = static_cast<char>(i % 300 == 290 ? software_flow::kXoff : software_flow::kXon);
        }
        data.push_back(c);
    }
    return data;
}

// Three seconds of both programs keeping their transmit buffers full and
// reading `read_a_step` every 50 ms.
Result Carry(const Scenario& scenario, bool runs) {
    Wiring wiring(2);
    if (scenario.cable) {
        wiring.AddCable(0, 1);
    } else {
        wiring.AddLoopbackPlug(0);
    }
    SimulatedLine line(wiring);
    rig::RecordingLog log;
    const LineEventSink sink{.log = &log};
    const ChannelDefaults defaults;
    std::array<std::unique_ptr<Channel>, 2> channels;
    std::array<std::unique_ptr<Forwarder>, 2> forwarders;
    std::array<std::unique_ptr<ChannelDevice>, 2> devices;
    const std::size_t used = scenario.cable ? 2 : 1;
    TimePoint now{};
    for (std::size_t i = 0; i < used; ++i) {
        channels[i] = std::make_unique<Channel>(i, static_cast<std::uint16_t>(i), defaults);
        forwarders[i] = std::make_unique<Forwarder>(*channels[i], runs);
        devices[i] = line.Connect(i, *forwarders[i]);
        channels[i]->Attach(*devices[i]);
        channels[i]->SetEventSink(&sink);
        channels[i]->Start();
    }
    for (std::size_t i = 0; i < used; ++i) {
        Channel& channel = *channels[i];
        channel.Settle();
        EXPECT_TRUE(channel.SetLineSettings(i == 0 ? scenario.near : scenario.far, now).done());
        EXPECT_TRUE(channel.SetFlowControl(scenario.flow, now).done());
        channel.SetWaterMarks(scenario.marks);
        channel.SetEventReporting(true);
        channel.SetEventMask(0xFFFF);
    }
    Result result;
    std::array<std::size_t, 2> offered{};
    std::vector<std::uint8_t> taken(4096);
    for (int step = 0; step < 60; ++step) {
        for (std::size_t i = 0; i < used; ++i) {
            Channel& channel = *channels[i];
            const std::string more = Data(scenario, i, channel.TransmitRoom(), offered[i]);
            offered[i] += channel.Queue(
                std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()));
        }
        now += 50ms;
        line.Advance(now);
        for (std::size_t i = 0; i < used; ++i) {
            Channel& channel = *channels[i];
            const std::size_t got =
                channel.TakeReceived(std::span(taken.data(), scenario.read_a_step));
            // Joined by appending: g++ 12 at -O3 warns falsely of operator+ here.
            std::string step_seen = "port ";
            step_seen.append(std::to_string(i)).append(": ");
            step_seen.append(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(got));
            step_seen.append(" | line ").append(std::to_string(channel.LineStatus()));
            step_seen.append(" modem ").append(std::to_string(channel.ModemStatus()));
            step_seen.append(" events ").append(std::to_string(channel.TakeEventWord()));
            step_seen.append(" queued ").append(std::to_string(channel.TransmitCount()));
            step_seen.append(" waiting ").append(std::to_string(channel.ReceiveCount()));
            for (std::size_t c = 0; c < kCounterCount; ++c) {
                step_seen.append(" ").append(
                    std::to_string(channel.count(static_cast<Counter>(c))));
            }
            channel.ClearStatusLatches();
            result.seen.steps.push_back(step_seen);
        }
    }
    for (const LineEvent& event : log.events) {
        result.seen.events.push_back(std::to_string(event.port) + " " + LineEventName(event.kind) +
                                     " " + event.detail + " at " +
                                     std::to_string((event.time - TimePoint{}).count()));
    }
    for (std::size_t i = 0; i < used; ++i) {
        result.characters += forwarders[i]->characters;
        result.deliveries += forwarders[i]->deliveries;
    }
    return result;
}

TEST(LineRuns, ARunArrivesAsItsCharactersWouldOneAtATime) {
    const LineSettings fast{.rate_index = kRate115200};
    LineSettings seven_bits = fast;
    seven_bits.data_bits = 7;
    const WaterMarks small{.transmit_low = 256, .receive_low = 40, .receive_high = 200};
    const std::uint8_t rts_cts = hardware_flow::kReceiveRts | hardware_flow::kTransmitCts;
    const std::uint8_t dtr_dsr = hardware_flow::kReceiveDtr | hardware_flow::kTransmitDsr;
    const Scenario rows[] = {
        {.name = "no flow control: the receive buffers fill and overrun",
         .flow = {},
         .marks = {},
         .near = fast,
         .far = fast,
         .read_a_step = 100,
         .runs = false},
        {.name = "RTS/CTS both ways, the receivers slower than the line",
         .flow = {.hardware = rts_cts},
         .marks = small,
         .near = fast,
         .far = fast,
         .read_a_step = 300},
        {.name = "DTR/DSR through a loopback plug",
         .cable = false,
         .flow = {.hardware = dtr_dsr},
         .marks = small,
         .near = fast,
         .far = fast,
         .read_a_step = 300},
        {.name = "XON/XOFF both ways, flow characters among the data",
         .flow = {.software = software_flow::kAll},
         .marks = small,
         .near = fast,
         .far = fast,
         .read_a_step = 300,
         .flow_characters_in_data = true},
        {.name = "seven data bits, the eighth sent set",
         .flow = {.hardware = rts_cts},
         .marks = small,
         .near = seven_bits,
         .far = seven_bits,
         .read_a_step = 300,
         .high_bit = 0x80},
        {.name = "the far end at another rate: every character an error",
         .flow = {},
         .marks = {},
         .near = fast,
         .far = LineSettings{.rate_index = kRate115200 - 1},
         .read_a_step = 4096,
         .runs = false},
    };
    for (const Scenario& row : rows) {
        SCOPED_TRACE(row.name);
        const Result alone = Carry(row, false);
        const Result in_runs = Carry(row, true);
        EXPECT_EQ(in_runs.seen.steps, alone.seen.steps);
        EXPECT_EQ(in_runs.seen.events, alone.seen.events);
        // The rows do what they say, and the line moved runs where it could.
        EXPECT_GT(alone.characters, 10000u);
        EXPECT_EQ(alone.deliveries, alone.characters);
        EXPECT_EQ(in_runs.characters, alone.characters);
        if (row.runs) {
            EXPECT_LT(in_runs.deliveries * 10, in_runs.characters);
        }
    }
}

// A client that keeps what reaches it.
class Sink final : public DeviceClient {
public:
    std::optional<std::uint8_t> NextTransmitByte() override {
        if (to_send.empty()) return std::nullopt;
        const std::uint8_t byte = to_send.back();
        to_send.pop_back();
        return byte;
    }
    void Received(std::uint8_t, std::uint8_t, TimePoint) override { ++received; }
    void BreakReceived(TimePoint) override {}
    void InputsChanged(ModemInputs, TimePoint) override {}

    std::vector<std::uint8_t> to_send;
    std::size_t received = 0;
};

TEST(LineSegments, EachIsAdvancedAloneAndABusyOneAsksForALook) {
    SimulatedLine line{[] {
        Wiring wiring(4);
        wiring.AddCable(0, 1);
        wiring.AddCable(2, 3);
        return wiring;
    }()};
    std::array<Sink, 4> ends;
    std::vector<std::unique_ptr<ChannelDevice>> devices;
    const LineSettings fast{.rate_index = kRate115200};
    for (std::size_t i = 0; i < ends.size(); ++i) {
        devices.push_back(line.Connect(i, ends[i]));
        devices.back()->ApplySettings(fast);
    }
    const TimePoint start{};
    line.Advance(start);
    EXPECT_EQ(line.NextLook(), std::nullopt) << "nothing on the wires";

    // Port 0 sends at the start, port 2 a little later and for longer: each
    // segment asks to be looked at a look's time after it began.
    ends[0].to_send.assign(20, 'a');
    devices[0]->TransmitReady();
    EXPECT_EQ(line.NextLook(), start + SimulatedLine::kLookEvery);
    const TimePoint later = start + 3ms;
    line.AdvanceFor(2, later);
    // Two looks' worth.
    const auto long_send =
        static_cast<std::size_t>(2 * SimulatedLine::kLookEvery / fast.TimeFor(1));
    ends[2].to_send.assign(long_send, 'b');
    devices[2]->TransmitReady();
    EXPECT_EQ(line.NextLook(), start + SimulatedLine::kLookEvery);

    // A call on port 3 advances its segment alone.
    line.AdvanceFor(3, later + fast.TimeFor(10));
    EXPECT_EQ(ends[3].received, 10u);
    EXPECT_EQ(ends[1].received, 0u);

    // Before any look is due nothing moves; the first due brings the other
    // along, due within half a look.
    const TimePoint first_due = start + SimulatedLine::kLookEvery;
    line.AdvanceDue(first_due - 1ms);
    EXPECT_EQ(ends[1].received, 0u);
    EXPECT_EQ(ends[3].received, 10u);
    line.AdvanceDue(first_due);
    EXPECT_EQ(ends[1].received, 20u);
    EXPECT_GT(ends[3].received, 10u);
    EXPECT_LT(ends[3].received, long_send);
    EXPECT_EQ(line.NextLook(), first_due + SimulatedLine::kLookEvery) << "the one still sending";

    line.AdvanceFor(2, later + fast.TimeFor(long_send));
    EXPECT_EQ(ends[3].received, long_send);
    EXPECT_EQ(line.NextLook(), std::nullopt) << "every wire quiet again";
}

}  // namespace
}  // namespace lines_runs_test
}  // namespace portbios::testing
