// A block handed to a channel, or taken from it, must leave it exactly as the
// same characters one at a time do: counters, buffer, latches, events, flow
// state and what the peer is told. Two channels side by side, one fed each
// way, are compared whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "portbios/channel/channel.h"
#include "portbios/serial/register_bits.h"

namespace portbios::testing {
namespace channel_block_test {
namespace {

// A device that carries out everything the channel asks and moves nothing
// by itself; it keeps the outputs last set.
class StillDevice final : public ChannelDevice {
public:
    // Answering Done at once completes a change inside the call that asks for it, so neither side
    // is left with a change pending when the two are compared.
    Outcome ApplySettings(const LineSettings&) override { return Outcome::Done; }
    Outcome SetOutputs(ModemOutputs outputs) override {
        outputs_ = outputs;
        return Outcome::Done;
    }
    // Break and loopback are accepted but not kept, so ExpectSame cannot see a difference in them
    // on the device's side.
    Outcome SetBreak(bool) override { return Outcome::Done; }
    Outcome SetLoopback(bool) override { return Outcome::Done; }
    ModemInputs Inputs() const override { return {}; }
    bool Sending() const override { return false; }
    // Doing nothing here leaves queued characters in the channel until the test takes them itself,
    // which is what lets it choose between taking bytes and taking a block.
    void TransmitReady() override {}

    ModemOutputs outputs_{};
};

struct SideSetup {
    FlowControl flow;
    WaterMarks marks;
    bool receive_paused = false;
};

// Both sides of a row are built from the same setup by the same steps in the same order, so
// whatever differs later comes from how the characters were passed.
struct Side {
    explicit Side(const SideSetup& setup) : channel(0, 8, ChannelDefaults{}) {
        channel.Attach(device);
        channel.Start();
        channel.SetEventMask(0xF00F);
        channel.SetEventReporting(true);
        channel.SetWaterMarks(setup.marks);
        channel.SetFlowControl(setup.flow, TimePoint{});
        // Pausing comes after the flow control is set, so the channel already has the row's means
        // of holding the peer off when it is paused.
        if (setup.receive_paused) channel.SetReceivePaused(true);
    }

    // Declared before the channel, so it is built first and destroyed last: the channel attached
    // to it never outlives it.
    StillDevice device;
    Channel channel;
};

// Everything the two channels must agree on, the receive buffer emptied.
void ExpectSame(Channel& by_byte, Channel& by_block, const StillDevice& byte_device,
                const StillDevice& block_device) {
    // The loop walks the counters by number and ends at ModemChanges; a counter numbered above
    // that one would go uncompared.
    for (std::uint8_t c = 0; c <= static_cast<std::uint8_t>(Counter::ModemChanges); ++c) {
        EXPECT_EQ(by_byte.count(Counter{c}), by_block.count(Counter{c})) << "counter " << int{c};
    }
    EXPECT_EQ(by_byte.LineStatus(), by_block.LineStatus());
    EXPECT_EQ(by_byte.event_word(), by_block.event_word());
    EXPECT_EQ(by_byte.TransmitHold(), by_block.TransmitHold());
    EXPECT_EQ(by_byte.HoldingPeerOff(), by_block.HoldingPeerOff());
    EXPECT_EQ(by_byte.NextFlowCharacter(), by_block.NextFlowCharacter()) << "what the peer is told";
    EXPECT_EQ(byte_device.outputs_, block_device.outputs_);
    EXPECT_EQ(by_byte.TransmitCount(), by_block.TransmitCount());
    // The buffers are emptied last, since the checks above look at the state with the characters
    // still held. Each vector is sized by its own channel's count, so a difference in count also
    // shows as a difference in length.
    std::vector<std::uint8_t> byte_held(by_byte.ReceiveCount());
    std::vector<std::uint8_t> block_held(by_block.ReceiveCount());
    by_byte.TakeReceived(byte_held);
    by_block.TakeReceived(block_held);
    EXPECT_EQ(byte_held, block_held);
}

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first = 0x20) {
    std::vector<std::uint8_t> bytes(count);
    // With the default first value the bytes run from 0x20 to 0x5F and then start again, byte 64
    // being 0x20 once more. That range leaves out 0x11 and 0x13, so flow characters appear only
    // where a row puts them.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i % 64);
    return bytes;
}

// A part written {0x13} is a vector holding that one byte, not one of nineteen zeros, because
// braces prefer the list constructor.
std::vector<std::uint8_t> Joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

constexpr FlowControl kNoFlow{};
constexpr FlowControl kTransmitXonXoff{
    .software = software_flow::kTransmit, .hardware = 0, .xon = 0x11, .xoff = 0x13};
// Software and hardware flow are both on, so holding the peer off can show in the flow character
// due as well as in the device's outputs.
constexpr FlowControl kReceiveXonXoffAndRts{.software = software_flow::kReceive,
                                            .hardware = hardware_flow::kReceiveRts,
                                            .xon = 0x11,
                                            .xoff = 0x13};
constexpr WaterMarks kMarks{};
// Small enough for a 40-byte row to cross. Receiving 40 passes the high mark of 16 inside the
// block; on the transmit side, taking 20 of 40 leaves 20, above the low mark of 8, while taking 35
// leaves 5, below it.
constexpr WaterMarks kSmallMarks{.transmit_low = 8, .receive_low = 4, .receive_high = 16};

TEST(ChannelBlocks, AReceivedBlockActsAsItsCharactersOneByOne) {
    struct Row {
        const char* what;
        SideSetup setup;
        std::vector<std::uint8_t> block;
    };
    // The second row has 19 characters, 15 of them data, and ends on an XOFF, so the peer's last
    // word is to stop. The last row sends 4096 data bytes first, so that its XOFF and XON come
    // only after the buffer has been filled.
    const Row rows[] = {
        {"plain data", {kNoFlow, kMarks, false}, Bytes(300)},
        {"XOFF and XON from the peer, taken off the line",
         {kTransmitXonXoff, kMarks, false},
         Joined({Bytes(5), {0x13}, Bytes(7), {0x11, 0x11}, Bytes(3), {0x13}})},
        {"flow characters are data without transmit flow",
         {kNoFlow, kMarks, false},
         Joined({{0x13}, Bytes(5), {0x11}})},
        {"the high water mark reached in the block",
         {kReceiveXonXoffAndRts, kSmallMarks, false},
         Bytes(40)},
        {"receive paused", {kReceiveXonXoffAndRts, kMarks, true}, Bytes(10)},
        {"more than the buffer holds", {kReceiveXonXoffAndRts, kMarks, false}, Bytes(4100)},
        {"more than the buffer holds, flow characters among the lost",
         {kTransmitXonXoff, kMarks, false},
         Joined({Bytes(4096), {0x41, 0x13, 0x42, 0x11}})},
    };
    for (const Row& row : rows) {
        // ExpectSame reports its own line numbers, the same for every row; the trace tells which
        // row failed.
        SCOPED_TRACE(row.what);
        Side by_byte(row.setup);
        Side by_block(row.setup);
        // Every character carries the same time as the whole block does below, so timing cannot
        // account for a difference.
        for (std::uint8_t byte : row.block) by_byte.channel.Received(byte, 0, TimePoint{});
        by_block.channel.ReceivedBlock(row.block, TimePoint{});
        ExpectSame(by_byte.channel, by_block.channel, by_byte.device, by_block.device);
    }
}

TEST(ChannelBlocks, ATransmitBlockTakesWhatCharactersOneByOneWould) {
    struct Row {
        const char* what;
        SideSetup setup;
        std::size_t queued;
        std::size_t room;  // of the block taken
        bool paused;
    };
    const Row rows[] = {
        {"all of it, through TX low and empty", {kNoFlow, kSmallMarks, false}, 40, 64, false},
        {"part of it, above TX low", {kNoFlow, kSmallMarks, false}, 40, 20, false},
        {"part of it, through TX low", {kNoFlow, kSmallMarks, false}, 40, 35, false},
        {"an XOFF first, then data", {kReceiveXonXoffAndRts, kMarks, true}, 10, 64, false},
        {"an XOFF goes while the data is paused",
         {kReceiveXonXoffAndRts, kMarks, true},
         10,
         64,
         true},
        {"paused: nothing", {kNoFlow, kMarks, false}, 10, 64, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Side by_byte(row.setup);
        Side by_block(row.setup);
        std::vector<std::uint8_t> by_bytes;
        std::vector<std::uint8_t> block(row.room);
        // Both sides are filled and paused through the same calls; only the taking below differs.
        // The pause is set after queueing, and in rows that do not pause as well.
        for (Side* side : {&by_byte, &by_block}) {
            side->channel.Queue(std::span<const std::uint8_t>(Bytes(row.queued)));
            side->channel.SetTransmitPaused(row.paused, TimePoint{});
        }
        // Stops at the room the block is given or when the channel has nothing it may send,
        // whichever comes first. The bytes collected are the expected result, so no row has to
        // state a count.
        while (by_bytes.size() < row.room) {
            const std::optional<std::uint8_t> byte = by_byte.channel.NextTransmitByte();
            if (!byte) break;
            by_bytes.push_back(*byte);
        }
        // The block must have its full size when it is passed, as that is the limit on what is
        // taken; it is then cut to the number returned, so unused zeros do not enter the
        // comparison.
        block.resize(by_block.channel.NextTransmitBlock(block));
        EXPECT_EQ(block, by_bytes);
        ExpectSame(by_byte.channel, by_block.channel, by_byte.device, by_block.device);
    }
}

}  // namespace
}  // namespace channel_block_test
}  // namespace portbios::testing
