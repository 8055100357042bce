// The daemon's configuration file: what a text describes, and the first
// fault of a text that describes no adapter, with its line.
#include "portbios/config/config_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "portbios/config/adapter_config.h"
#include "portbios/serial/register_bits.h"

namespace portbios {
namespace config_text_test {
namespace {

// Feeds whole configuration texts to ParseConfigText and compares the adapter they describe, or
// the line and message of the first fault. Texts that should be accepted go through Parsed, which
// reports an unexpected fault with its line and unwraps the result. Faulty texts call the parser
// directly, since they need the error itself. Lines before any section header are read as
// [adapter] lines, so many of the texts start with a bare cable, loopback or bind.
AdapterConfig Parsed(const std::string& text) {
    ConfigOutcome outcome = ParseConfigText(text);
    // An ASSERT can't be used here, as it returns nothing and this function returns a value.
    EXPECT_TRUE(outcome.config.has_value())
        << "line " << outcome.error.line << ": " << outcome.error.message;
    return outcome.config.value_or(AdapterConfig{});
}

TEST(ConfigTextTest, NothingButCommentsIsTheDefaultAdapter) {
    // The [channel] section is opened but sets nothing, and the blank line holds spaces, a tab and
    // a carriage return; neither may count as a setting.
    const AdapterConfig config = Parsed("# nothing here\n\n   \t\r\n[channel]\n# still nothing\n");
    const AdapterConfig defaults = DefaultAdapterConfig();
    ASSERT_EQ(config.boards.size(), defaults.boards.size());
    // The second default board starts at port 8, right after the eight ports of the first.
    EXPECT_EQ(config.boards[1].first_port, 8);
    EXPECT_EQ(config.cables.size(), defaults.cables.size());
    EXPECT_EQ(config.loopback_plugs, defaults.loopback_plugs);
    EXPECT_TRUE(config.bindings.empty());
}

TEST(ConfigTextTest, BoardsReplaceTheDefaultAdapterAndFollowEachOther) {
    // The wiring is chosen to fit both boards: ports 20 to 23 on the first, 24 and 25 on the
    // second, and each port used once. The two cable lines differ in their separator, a blank and
    // a comma, which mean the same.
    const AdapterConfig config = Parsed(
        "[board]\n"
        "type = 2\n"
        "irq = 0x0A          # hex\n"
        "window = 0xC800\n"
        "io_port = 0x2A0\n"
        "channels = 4\n"
        "first_port = 20\n"
        "\n"
        "[ board ]\r\n"  // a DOS-edited line, blanks in the brackets
        "channels = 2\r\n"
        "[adapter]\n"
        "cable = 20 24\n"
        "cable = 21,25\n"
        "loopback = 22-23\n");
    // The two boards given are all there is; none of the default ones stays in front of them.
    ASSERT_EQ(config.boards.size(), 2u);
    const BoardConfig& first = config.boards[0];
    EXPECT_EQ(first.type, 2);
    EXPECT_EQ(first.irq, 0x0A);
    EXPECT_EQ(first.window_segment, 0xC800);
    EXPECT_EQ(first.io_port, 0x2A0);
    EXPECT_EQ(first.channels, 4);
    EXPECT_EQ(first.first_port, 20);
    // Type 1 unless given; ports right after the board before.
    EXPECT_EQ(config.boards[1].type, 1);
    // The first board starts at 20 and has 4 channels, so the next free port is 24.
    EXPECT_EQ(config.boards[1].first_port, 24);
    ASSERT_EQ(config.cables.size(), 2u);
    EXPECT_EQ(config.cables[1].port_a, 21);
    EXPECT_EQ(config.cables[1].port_b, 25);
    // A range includes both its ends.
    EXPECT_EQ(config.loopback_plugs, (std::vector<std::uint16_t>{22, 23}));
}

TEST(ConfigTextTest, ChannelDefaultsTakeEveryKey) {
    // The values must also agree with each other, because the whole is checked at the end: the low
    // mark 1000 lies under the high mark 7000, which fits the buffer of 8192, and 100 fits the
    // transmit buffer of 1024.
    const AdapterConfig config = Parsed(
        "[channel]\n"
        "receive_buffer = 8192\n"
        "transmit_buffer = 1024\n"
        "transmit_low = 100\n"
        "receive_low = 1000\n"
        "receive_high = 7000\n"
        "rate = 115200\n"
        "data_bits = 7\n"
        "parity = even\n"
        "stop_bits = 2\n"
        "dtr = off\n"
        "rts = yes\n"
        "software_flow = both\n"
        "hardware_flow = rts, cts dcd\n"
        "xon = 0x01\n"
        "xoff = 2\n"
        "receive_timeout_ms = 2550\n");
    const ChannelDefaults& channel = config.channel;
    EXPECT_EQ(channel.receive_buffer_bytes, 8192);
    EXPECT_EQ(channel.transmit_buffer_bytes, 1024);
    EXPECT_EQ(channel.marks,
              (WaterMarks{.transmit_low = 100, .receive_low = 1000, .receive_high = 7000}));
    EXPECT_EQ(channel.line.rate_baud(), 115200u);
    EXPECT_EQ(channel.line.data_bits, 7);
    EXPECT_EQ(channel.line.parity, Parity::Even);
    EXPECT_EQ(channel.line.stop_bits, StopBits::Two);
    EXPECT_EQ(channel.lines, (ModemOutputs{.dtr = false, .rts = true}));
    EXPECT_EQ(channel.flow.software, software_flow::kAll);
    // The names in the text are parted once by a comma and once by a blank, and each adds its own
    // flag.
    EXPECT_EQ(channel.flow.hardware, hardware_flow::kReceiveRts | hardware_flow::kTransmitCts |
                                         hardware_flow::kTransmitDcd);
    EXPECT_EQ(channel.flow.xon, 0x01);
    EXPECT_EQ(channel.flow.xoff, 0x02);
    // The setting is in milliseconds but kept in steps of 10, so 2550 becomes 255, the most a byte
    // can hold. That is why the fault table refuses 2560, and 15 as well, which is no whole number
    // of steps.
    EXPECT_EQ(channel.receive_timeout_10ms, 255);
}

TEST(ConfigTextTest, WiringAndBindings) {
    struct Row {
        const char* text;
        std::vector<std::uint16_t> cabled;  // port_a of each cable
        std::vector<std::uint16_t> plugged;
        std::vector<std::uint16_t> bound;
    };
    // The default wiring has cables from ports 0, 2, 4 and 6, each to the next port, and plugs on
    // 8 to 15. Binding port 3 therefore removes the cable that starts at 2 and leaves 0, 4 and 6,
    // while binding 9 takes only the plug of 9. A single cable or loopback line drops all of that,
    // and "cable = none" drops it without adding anything.
    const Row rows[] = {
        // A bound port of the default adapter leaves its cable; its peer
        // stays unplugged.
        {"bind = 3 /dev/ttyUSB0\n", {0, 4, 6}, {8, 9, 10, 11, 12, 13, 14, 15}, {3}},
        {"bind = 9=rfc2217://host:2217\nbind = 0 /dev/ttyS0\n",
         {2, 4, 6},
         {8, 10, 11, 12, 13, 14, 15},
         {9, 0}},
        // Named wiring is the whole wiring.
        {"loopback = 3, 5\n", {}, {3, 5}, {}},
        {"cable = none\n", {}, {}, {}},
        {"cable = none\ncable = 1 2\nbind = 0 /dev/ttyS0\n", {1}, {}, {0}},
        // A '#' inside a value is kept.
        {"bind = 4 /dev/serial/by-path/pci#1   # comment\n",
         {0, 2, 6},
         {8, 9, 10, 11, 12, 13, 14, 15},
         {4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const AdapterConfig config = Parsed(row.text);
        std::vector<std::uint16_t> cabled;
        for (const CableConfig& cable : config.cables) cabled.push_back(cable.port_a);
        std::vector<std::uint16_t> bound;
        // The bindings are compared in the order given, so 9 comes before 0.
        for (const BindingConfig& binding : config.bindings) bound.push_back(binding.port);
        EXPECT_EQ(cabled, row.cabled);
        EXPECT_EQ(config.loopback_plugs, row.plugged);
        EXPECT_EQ(bound, row.bound);
    }
    // Only the first '=' ends the key. The second one, with or without blanks around it, parts the
    // port from its target.
    EXPECT_EQ(Parsed("bind = 9 = rfc2217://host:2217\n").bindings[0].target.text,
              "rfc2217://host:2217");
    // A '#' right after other characters belongs to the value; one after a blank starts a comment,
    // as in the pci#1 row above.
    EXPECT_EQ(Parsed("bind = 4 /dev/x#y\n").bindings[0].target.text, "/dev/x#y");
}

TEST(ConfigTextTest, FaultsNameTheirLine) {
    struct Row {
        std::string_view text;
        // Lines count from 1 and include blank ones, which leaves 0 free to mean no single line.
        std::size_t line;     // 0: a fault of the whole configuration
        const char* message;  // a part of it
    };
    const Row rows[] = {
        {"[channel]\nbaud = 9600\n", 2, "unknown key 'baud'"},
        {"cable = 0 1\nrate = 9600\n", 2, "unknown key 'rate'"},  // not in [adapter]
        {"[boards]\n", 1, "unknown section '[boards]'"},
        {"[board\n", 1, "must end with ']'"},
        {"\n\nloopback 8\n", 3, "expected 'key = value'"},
        {"= 8\n", 1, "a value without a key"},
        {"[channel]\nrate =\n", 2, "'rate' needs a value"},
        {"[channel]\nrate = 9600 baud\n", 2, "bad value '9600 baud' for 'rate'"},
        {"[channel]\nrate = 14400\n", 2, "bad value '14400' for 'rate'"},
        {"[channel]\ndata_bits = 9\n", 2, "for 'data_bits'"},
        {"[channel]\nparity = mark\n", 2, "for 'parity'"},
        {"[channel]\nstop_bits = 1.5\n", 2, "for 'stop_bits'"},
        {"[channel]\ndtr = maybe\n", 2, "for 'dtr'"},
        {"[channel]\nhardware_flow = rts ri\n", 2, "for 'hardware_flow'"},
        {"[channel]\nreceive_timeout_ms = 15\n", 2, "for 'receive_timeout_ms'"},
        {"[channel]\nreceive_timeout_ms = 2560\n", 2, "for 'receive_timeout_ms'"},
        {"[channel]\nreceive_buffer = 0\n", 2, "for 'receive_buffer'"},
        {"[channel]\nreceive_buffer = 65536\n", 2, "for 'receive_buffer'"},
        {"[channel]\nxon = -1\n", 2, "for 'xon'"},
        {"[channel]\nxoff = 0x\n", 2, "for 'xoff'"},
        {"cable = 1\n", 1, "for 'cable'"},
        {"cable = 1 2 3\n", 1, "for 'cable'"},
        {"loopback = 9-8\n", 1, "for 'loopback'"},
        {"loopback = 65536\n", 1, "for 'loopback'"},
        {"bind = 3\n", 1, "for 'bind'"},
        {"bind = x /dev/ttyS0\n", 1, "for 'bind'"},
        {"[board]\ntype = 0\nchannels = 1\n", 2, "for 'type'"},
        {"[board]\nchannels = 1\nfirst_port = 65535\n", 3, "for 'first_port'"},
        {"[board]\nirq = 5\n[channel]\n", 1, "board 0 has no 'channels'"},
        {"[board]\nchannels = 8\n\n[board]\nirq = 5\n", 4, "board 1 has no 'channels'"},
        {std::string_view("rate\0 = 9600\n", 13), 1, "NUL"},
        // Whole-configuration faults, found once everything is read.
        {"[board]\nchannels = 2\nfirst_port = 65534\n", 0, "past 65534"},
        {"[board]\nchannels = 60000\nfirst_port = 0\n[board]\nchannels = 1\n", 0, "more than"},
        {"[board]\nchannels = 8\n[board]\nchannels = 8\nfirst_port = 4\n", 0,
         "port 4 is on two boards"},
        {"cable = 1 16\n", 0, "port 16 is on no board"},
        {"loopback = 3 3\n", 0, "port 3 has two things plugged in"},
        {"bind = 16 /dev/ttyS0\n", 0, "port 16 is bound but on no board"},
        {"bind = 2 /dev/ttyS0\nbind = 2 /dev/ttyS1\n", 0, "port 2 is bound twice"},
        {"cable = 2 3\nbind = 2 /dev/ttyS0\n", 0, "port 2 is bound to /dev/ttyS0 and also cabled"},
        {"loopback = 8\nbind = 8 /dev/ttyS0\n", 0, "port 8 is bound to /dev/ttyS0 and also"},
        {"[channel]\nreceive_buffer = 1000\n", 0, "water marks"},
        {"[channel]\nreceive_low = 3584\n", 0, "water marks"},
        {"[channel]\ntransmit_buffer = 256\n", 0, "water marks"},
        {"[channel]\nxon = 0x13\n", 0, "XON and XOFF are the same"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const ConfigOutcome outcome = ParseConfigText(row.text);
        ASSERT_FALSE(outcome.config.has_value());
        // The line must match exactly, while the message only has to contain the row's part, so
        // its hints may be reworded freely.
        EXPECT_EQ(outcome.error.line, row.line) << outcome.error.message;
        EXPECT_NE(outcome.error.message.find(row.message), std::string::npos)
            << outcome.error.message;
    }
}

}  // namespace
}  // namespace config_text_test
}  // namespace portbios
