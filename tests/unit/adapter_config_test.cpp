// Building an adapter from a configuration, and the configurations that
// cannot be built.
#include "portbios/config/adapter_config.h"

#include <chrono>
#include <stdexcept>

#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace adapter_config_test {
namespace {

// Each row spoils one thing in a fresh default configuration, then expects CheckConfig to name the
// reason and the Adapter constructor to throw.
TEST(AdapterConfigTest, FaultyConfigurationsAreRefusedWithTheReason) {
    struct Row {
        const char* reason;  // a part of the message
        void (*spoil)(AdapterConfig&);
    };
    // The default has two boards of eight channels, ports 0 to 7 and 8 to 15. Starting board 1 at
    // 7 therefore collides with board 0. Starting it at 0xFFFA would end at 65537, beyond 16 bits,
    // and at 0xFFF8 it ends at exactly 65535, one past the limit.
    const Row rows[] = {
        {"no boards", [](AdapterConfig& c) { c.boards.clear(); }},
        {"board 1 has no channels", [](AdapterConfig& c) { c.boards[1].channels = 0; }},
        {"port 7 is on two boards", [](AdapterConfig& c) { c.boards[1].first_port = 7; }},
        {"past 65534", [](AdapterConfig& c) { c.boards[1].first_port = 0xFFFA; }},
        // 0xFFFF is what a program passes when no port number was typed.
        {"past 65534", [](AdapterConfig& c) { c.boards[1].first_port = 0xFFF8; }},
        {"port 16 is on no board",
         [](AdapterConfig& c) {
             // Port 15 exists and 16 is the first that does not, so only the cable's second end is
             // at fault.
             c.cables.push_back({15, 16});
         }},
        {"port 1 has two things",
         [](AdapterConfig& c) {
             c.cables.push_back({1, 2});
         }},
        {"port 8 has two things", [](AdapterConfig& c) { c.loopback_plugs.push_back(8); }},
        {"port 3 to itself", [](AdapterConfig& c) { c.cables[1].port_a = 3; }},
        {"water marks", [](AdapterConfig& c) { c.channel.marks.receive_high = 4097; }},
        {"water marks", [](AdapterConfig& c) { c.channel.marks.transmit_low = 4096; }},
        {"no room", [](AdapterConfig& c) { c.channel.receive_buffer_bytes = 0; }},
        {"line settings", [](AdapterConfig& c) { c.channel.line.rate_index = 18; }},
    };
    // The unspoiled default must pass first; otherwise a refusal below would prove nothing about
    // the row's own change.
    ASSERT_EQ(CheckConfig(DefaultAdapterConfig()), std::nullopt);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        AdapterConfig config = DefaultAdapterConfig();
        row.spoil(config);
        const std::optional<std::string> error = CheckConfig(config);
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find(row.reason), std::string::npos) << *error;
        EXPECT_THROW(Adapter{config}, std::invalid_argument);
    }
}

// Port numbers come from each board's first_port, while a channel's index counts through the
// boards in the order they are listed.
TEST(AdapterConfigTest, PortsAndBlocksFollowTheBoards) {
    AdapterConfig config;
    config.boards = {{.type = 2,
                      .irq = 3,
                      .window_segment = 0xE000,
                      .io_port = 0x280,
                      .channels = 2,
                      .first_port = 100},
                     {.type = 2,
                      .irq = 4,
                      .window_segment = 0xE800,
                      .io_port = 0x2A0,
                      .channels = 1,
                      .first_port = 40}};
    config.cables = {{.port_a = 100, .port_b = 40}};
    Adapter adapter(config);

    // No board covers port 0 here: the first has 100 and 101, the second only 40.
    EXPECT_EQ(adapter.FindChannel(0), nullptr);
    ASSERT_NE(adapter.FindChannel(101), nullptr);
    // Ports 100 and 101 take indexes 0 and 1, so port 40 gets 2 although its number is the lowest.
    EXPECT_EQ(adapter.FindChannel(40)->index(), 2u);

    const std::uint8_t byte = 'k';
    adapter.FindChannel(100)->Queue(std::span(&byte, 1));
    // At 8N1 a character is ten bits, about 1.04 ms at 9600, so 2 ms is enough for one byte to
    // cross the cable.
    adapter.Advance(TimePoint{} + std::chrono::milliseconds(2));  // one character at 9600
    EXPECT_EQ(adapter.FindChannel(40)->ReceiveCount(), 1u);
    EXPECT_EQ(adapter.FindChannel(101)->ModemStatus(), 0x00);  // nothing plugged in
    adapter.FindChannel(101)->Queue(std::span(&byte, 1));      // and nothing listens
    // The count is zero without any Advance after Queue: a port with no cable does not hold its
    // bytes back.
    EXPECT_EQ(adapter.FindChannel(101)->TransmitCount(), 0u);
}

}  // namespace
}  // namespace adapter_config_test
}  // namespace portbios::testing
