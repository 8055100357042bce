// A port's status through its table of fields: a feed row comes back as the
// model it was made from, whatever its values hold; the table and the JSON
// show what `portbiosd status` has always shown; and a row that misses a
// field or holds one the model cannot take is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "portbios/status/feed.h"
#include "portbios/status/status.h"

namespace status_fields_test {
namespace {

namespace feed = portbios::feed;
using portbios::PortStatus;

std::uint8_t RateIndex(std::uint32_t baud) {
    return static_cast<std::uint8_t>(
        std::find(portbios::kRatesBaud.begin(), portbios::kRatesBaud.end(), baud) -
        portbios::kRatesBaud.begin());
}

// Every field away from its default, the texts ending in what the feed must
// escape.
PortStatus UnusualStatus() {
    PortStatus s;
    s.port = 513;
    s.wiring = "bound";
    s.peer = 7;
    s.device = "rfc2217://host:7000/%";
    s.fault = "the tty hung up 100%";
    s.line = {.rate_index = RateIndex(115200),
              .data_bits = 7,
              .parity = portbios::Parity::Even,
              .stop_bits = portbios::StopBits::Two};
    s.outputs = {.dtr = true, .rts = true};
    s.inputs = {.cts = true, .dsr = true, .ri = true, .dcd = true};
    s.flow = {.software = 0x03, .hardware = 0x11, .xon = 0x21, .xoff = 0x23};
    s.transmit_held_by = "XOFF=%";
    s.holding_peer_off = true;
    s.receive_count = 4095;
    s.receive_capacity = 4096;
    s.transmit_count = 1;
    s.transmit_capacity = 65535;
    s.marks = {.transmit_low = 10, .receive_low = 20, .receive_high = 30};
    s.line_status = 0x1E;
    s.modem_status = 0xFF;
    for (std::size_t i = 0; i < s.counters.size(); ++i) {
        s.counters[i] = static_cast<std::uint16_t>(65535 - i);
    }
    s.loopback = true;
    s.transmit_paused = true;
    s.receive_paused = true;
    s.break_active = true;
    s.event_mask = 0xABCD;
    s.event_reporting = true;
    s.event_word = 0x1234;
    s.receive_timeout_10ms = 255;
    s.impairment = "ber=0.0001 seed=7%";
    for (std::size_t k = 0; k < s.faults.size(); ++k) s.faults[k] = 1000 + k;
    return s;
}

std::optional<feed::Row> RowBack(const std::string& line) {
    const auto messages = feed::Decode(line);
    if (!messages || messages->size() != 1) return std::nullopt;
    const auto* row = std::get_if<feed::Row>(&messages->front());
    if (row == nullptr) return std::nullopt;
    return *row;
}

TEST(StatusFields, AFeedRowComesBackAsTheModelItWasMadeFrom) {
    feed::Row unusual{.status = UnusualStatus(), .transmit_active = true, .receive_active = true};
    feed::Row plain;  // a port that is not bound, with no cable: no peer, no device
    plain.status.wiring = "none";
    unusual.status.device += " \n=";  // a space, a line feed and '=' last
    for (const feed::Row& row : {unusual, plain}) {
        const std::string line = feed::Encode(row);
        ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        const std::optional<feed::Row> back = RowBack(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, row) << line;
    }
}

TEST(StatusFields, TheTableAndTheJsonShowEveryField) {
    EXPECT_EQ(
        portbios::StatusTable({UnusualStatus()}),
        "PORT  WIRING                 HEALTH                LINE        SIGNALS                 "
        "FLOW                HOLD                         RX         TX       MARKS     ERRORS    "
        "                    COUNTERS                                         SWITCHES           "
        "                    EVENTS        TIMEOUT  FAULTS\n"
        "513   rfc2217://host:7000/%  the tty hung up 100%  115200 7E2  DTR RTS CTS DSR DCD RI  "
        "sw both hw dtr+cts  tx by XOFF=%, peer held off  4095/4096  1/65535  10/20/30  "
        "overrun,parity,framing,break  65535/65534/65533/65532/65531/65530/65529/65528  "
        "loopback, tx paused, rx paused, break  ABCD on 1234  2550 ms  "
        "ber=0.0001 seed=7%: ber 1000, drop 1001, double 1002, noise 1003, break 1004, "
        "glitch 1005, unplug 1006, skew 1007, delay 1008\n");
    EXPECT_EQ(
        portbios::StatusJson(UnusualStatus()),
        R"({"port":513,"wiring":"bound","peer":7,"device":"rfc2217://host:7000/%",)"
        R"("fault":"the tty hung up 100%","line":{"rate":115200,"data_bits":7,"parity":"even",)"
        R"("stop_bits":2},"signals":{"dtr":true,"rts":true,"cts":true,"dsr":true,"dcd":true,)"
        R"("ri":true},"flow":{"software":"both","hardware":"dtr+cts","xon":33,"xoff":35,)"
        R"("transmit_held_by":"XOFF=%","holding_peer_off":true},"receive":{"count":4095,)"
        R"("capacity":4096},"transmit":{"count":1,"capacity":65535},"marks":{"transmit_low":10,)"
        R"("receive_low":20,"receive_high":30},"errors":{"overrun":true,"parity":true,)"
        R"("framing":true,"break":true},"line_status":30,"modem_status":255,)"
        R"("counters":{"received":65535,"sent":65534,"overruns":65533,"parity_errors":65532,)"
        R"("framing_errors":65531,"breaks_received":65530,"receive_overflows":65529,)"
        R"("modem_changes":65528},"loopback":true,"transmit_paused":true,"receive_paused":true,)"
        R"("break":true,"event_mask":43981,"event_reporting":true,"event_word":4660,)"
        R"("receive_timeout_ms":2550,"impairment":"ber=0.0001 seed=7%","faults":{"ber":1000,)"
        R"("drop":1001,"double":1002,"noise":1003,"break":1004,"glitch":1005,"unplug":1006,)"
        R"("skew":1007,"delay":1008}})");
}

// What a served port dropped shows once there is any: in HEALTH, in the
// JSON after the fault, and in the feed's row.
TEST(StatusFields, DroppedBytesShowOnceThereAreAny) {
    PortStatus s = UnusualStatus();
    s.dropped_bytes = 34692;
    EXPECT_NE(portbios::StatusTable({s}).find("the tty hung up 100%, 34692 dropped"),
              std::string::npos)
        << portbios::StatusTable({s});
    EXPECT_NE(portbios::StatusJson(s).find(
                  R"("fault":"the tty hung up 100%","dropped_bytes":34692,"line")"),
              std::string::npos)
        << portbios::StatusJson(s);
    const feed::Row row{.status = s, .transmit_active = false, .receive_active = false};
    const std::optional<feed::Row> back = RowBack(feed::Encode(row));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status.dropped_bytes, 34692u);
}

// A served port shows what it is served as in WIRING, its client in a
// CLIENT column that stands only while some port has one, and both in the
// JSON's `served` object and the feed; a port not served has no `served`
// at all. `status --served` lists only the served ports.
TEST(StatusFields, AServedPortShowsWhatItIsServedAsAndWhoIsOnIt) {
    PortStatus pty;
    pty.port = 4;
    pty.wiring = "served";
    pty.served.kind = "pty";
    pty.served.at = "/tmp/ttyPB4";
    pty.served.leads = "/dev/pts/7";
    PortStatus tcp;
    tcp.port = 0;
    tcp.wiring = "served";
    tcp.served = {.kind = "rfc2217",
                  .at = "127.0.0.1:7000",
                  .leads = "",
                  .client = "127.0.0.1:41872",
                  .since_ms = 1798926013208,  // 2027-01-02T21:40:13.208Z
                  .client_line = "19200 7E1"};
    PortStatus plain;
    plain.port = 1;
    plain.wiring = "none";

    const std::string idle = portbios::StatusTable({pty, plain});
    EXPECT_EQ(idle.find("CLIENT"), std::string::npos) << idle;
    EXPECT_NE(idle.find("\n4     pty /tmp/ttyPB4  ok "), std::string::npos) << idle;
    const std::string busy = portbios::StatusTable({tcp, pty, plain});
    EXPECT_NE(busy.find("PORT  WIRING                  CLIENT  "), std::string::npos) << busy;
    EXPECT_NE(busy.find("\n0     rfc2217 127.0.0.1:7000  127.0.0.1:41872 since "
                        "2027-01-02T21:40:13.208Z 19200 7E1  ok "),
              std::string::npos)
        << busy;
    EXPECT_NE(busy.find("\n1     none                    -  "), std::string::npos) << busy;

    EXPECT_NE(portbios::StatusJson(tcp).find(
                  R"(,"served":{"kind":"rfc2217","at":"127.0.0.1:7000","client":"127.0.0.1:41872",)"
                  R"("since_ms":1798926013208,"client_line":"19200 7E1"}})"),
              std::string::npos)
        << portbios::StatusJson(tcp);
    EXPECT_EQ(portbios::StatusJson(plain).find("served"), std::string::npos);
    EXPECT_EQ(portbios::ServedJson(pty),
              R"({"port":4,"served":{"kind":"pty","at":"/tmp/ttyPB4","leads":"/dev/pts/7"}})");
    EXPECT_EQ(portbios::ServedTable({tcp, plain, pty}),
              "PORT  KIND     AT              LEADS TO    CLIENT           SINCE              "
              "       SETTINGS\n"
              "0     rfc2217  127.0.0.1:7000  -           127.0.0.1:41872  "
              "2027-01-02T21:40:13.208Z  19200 7E1\n"
              "4     pty      /tmp/ttyPB4     /dev/pts/7  -                -                  "
              "       -\n");

    for (const PortStatus& status : {tcp, pty}) {
        const feed::Row row{.status = status, .transmit_active = false, .receive_active = false};
        const std::optional<feed::Row> back = RowBack(feed::Encode(row));
        ASSERT_TRUE(back) << feed::Encode(row);
        EXPECT_EQ(*back, row) << feed::Encode(row);
    }
}

// The row's line with the word of `key` replaced by `word` (empty: taken out).
std::string With(std::string line, const std::string& key, const std::string& word) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return line;
    const std::size_t end = line.find_first_of(" \n", at + 1);
    return line.replace(at, end - at, word.empty() ? "" : " " + word);
}

TEST(StatusFields, ARowMissingAFieldOrHoldingOneTheModelCannotTakeIsRefused) {
    const std::string line = feed::Encode(feed::Row{.status = UnusualStatus()});
    struct Case {
        const char* key;
        const char* word;  // empty: the field left out
        bool decodes;
    };
    const Case cases[] = {
        {"line.rate", "", false},
        {"counters.modem_changes", "", false},
        {"td", "", false},
        {"peer", "", true},  // optional
        {"device", "", true},
        {"line.rate", "line.rate=12345", false},
        {"line.data_bits", "line.data_bits=9", false},
        {"line.parity", "line.parity=E", false},
        {"line.stop_bits", "line.stop_bits=3", false},
        {"flow.hardware", "flow.hardware=rts+xyz", false},
        {"receive_timeout_ms", "receive_timeout_ms=2560", false},
        {"receive_timeout_ms", "receive_timeout_ms=15", false},
        {"port", "port=65536", false},
        {"loopback", "loopback=2", false},
        {"fault", "fault=%4", false},
        // A key this side does not know is passed over: a newer daemon's.
        {"port", "port=513 newer.field=1", true},
    };
    for (const Case& c : cases) {
        const std::string changed = With(line, c.key, c.word);
        ASSERT_NE(changed, line) << c.key;
        EXPECT_EQ(RowBack(changed).has_value(), c.decodes) << changed;
    }
}

}  // namespace
}  // namespace status_fields_test
