// The COM port option's messages: the bytes each request is, what a
// server's message is read as, and how flow control is asked for.
#include <gtest/gtest.h>

#include "portbios/rfc2217/messages.h"
#include "portbios/serial/register_bits.h"

namespace portbios::rfc2217 {
namespace rfc2217_messages_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Rfc2217Messages, RequestsAreTheOptionsBytes) {
    const std::pair<Bytes, Bytes> cases[] = {
        {SetBaudRate(115200), {1, 0x00, 0x01, 0xC2, 0x00}},
        {SetDataSize(7), {2, 7}},
        {SetParity(Parity::None), {3, 1}},
        {SetParity(Parity::Odd), {3, 2}},
        {SetParity(Parity::Even), {3, 3}},
        {SetStopSize(StopBits::Two), {4, 2}},
        {SetControl(Control::RtsOff), {5, 12}},
        {SetLineStateMask(0x1E), {10, 0x1E}},
        {SetModemStateMask(0xFF), {11, 0xFF}},
        {PurgeData(Purge::Receive), {12, 1}},
        {FlowControlSuspend(), {8}},
        {FlowControlResume(), {9}},
    };
    for (const auto& [built, wire] : cases) EXPECT_EQ(built, wire);
}

TEST(Rfc2217Messages, ServerMessagesAreReadOrRefused) {
    struct Case {
        Bytes payload;
        std::optional<Command> command;
        std::uint32_t value;
    };
    const Case cases[] = {
        {{101, 0x00, 0x01, 0x2C, 0x00}, Command::SetBaudRate, 76800},
        {{101, 0x00, 0x01}, std::nullopt, 0},        // cut short
        {{101, 0x00, 0x01, 0x2C}, std::nullopt, 0},  // a byte short of the rate
        {{105, 16}, Command::SetControl, 16},
        {{106, 0x10}, Command::NotifyLineState, 0x10},
        {{107, 0xB1}, Command::NotifyModemState, 0xB1},
        {{108}, Command::FlowControlSuspend, 0},
        {{5, 8}, std::nullopt, 0},    // a client's message
        {{113, 0}, std::nullopt, 0},  // no such code
        {{}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const std::optional<ServerMessage> message = ParseServerMessage(c.payload);
        ASSERT_EQ(message.has_value(), c.command.has_value());
        if (!message) continue;
        EXPECT_EQ(message->command, *c.command);
        EXPECT_EQ(message->value, c.value);
    }
    const std::optional<ServerMessage> signature = ParseServerMessage(Bytes{100, 'h', 'i'});
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->text, "hi");
}

TEST(Rfc2217Messages, TheServerIsAskedForOneTransmitFlowModeOrNone) {
    using namespace hardware_flow;
    struct Case {
        FlowControl flow;
        std::optional<Control> outbound;
    };
    const Case cases[] = {
        {{}, Control::OutboundNone},
        {{.software = software_flow::kAll}, Control::OutboundXonXoff},
        {{.hardware = kTransmitCts | kReceiveRts}, Control::OutboundHardware},
        {{.hardware = kTransmitDsr | kReceiveDtr}, Control::OutboundDsr},
        {{.hardware = kTransmitDcd}, Control::OutboundDcd},
        {{.hardware = kTransmitCts | kTransmitDsr}, std::nullopt},
        {{.software = software_flow::kTransmit, .hardware = kTransmitCts}, std::nullopt},
        // Receive flow is the channel's, in any number of ways at once.
        {{.software = software_flow::kReceive, .hardware = kReceiveRts | kReceiveDtr},
         Control::OutboundNone},
        {{.software = software_flow::kTransmit, .xon = 0x01}, std::nullopt},
        // Other characters do not matter to the server unless it stops on them.
        {{.software = software_flow::kReceive, .xoff = 0x01}, Control::OutboundNone},
        {{.hardware = kTransmitCts, .xon = 0x01}, Control::OutboundHardware},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flow.hardware));
        EXPECT_EQ(OutboundFlowOf(c.flow), c.outbound);
    }
}

}  // namespace
}  // namespace rfc2217_messages_test
}  // namespace portbios::rfc2217
