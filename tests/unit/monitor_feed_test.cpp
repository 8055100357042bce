// The monitor's feed: its lines both ways, the plain lines, the screen's
// layout, and a subscriber's bounded buffer in the daemon.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "glyphs/safe_text.h"
#include "monitor/plain.h"
#include "monitor/screen.h"
#include "portbios/adapter/adapter.h"
#include "portbios/channel/channel.h"
#include "portbios/daemon/subscriptions.h"
#include "portbios/loop/event_loop.h"
#include "portbios/status/feed.h"
#include "portbios/wire/frame_io.h"
#include "tests/support/inert_text.h"

namespace monitor_feed_test {
namespace {

namespace feed = portbios::feed;
using portbios::monitor::Grid;
using portbios::monitor::GridText;
using portbios::monitor::Layout;
using portbios::monitor::Model;
using portbios::monitor::ViewState;

// Gives a row with something to show in several parts of the display: a 19200 7E1 line, a receive
// buffer at 2048 of 4096, which the screen draws as two of four marks, an XOFF hold, and
// counters[2], which comes first of the four counts in 3/0/0/0.
feed::Row CabledRow(std::uint16_t port, std::uint16_t peer) {
    feed::Row row;
    row.status.port = port;
    row.status.wiring = "cable";
    row.status.peer = peer;
    // The index is looked up, so the test follows the rate table if its entries move; a rate not
    // in the table would give the table's size.
    row.status.line = {
        .rate_index = static_cast<std::uint8_t>(
            std::find(portbios::kRatesBaud.begin(), portbios::kRatesBaud.end(), 19200) -
            portbios::kRatesBaud.begin()),
        .data_bits = 7,
        .parity = portbios::Parity::Even,
        .stop_bits = portbios::StopBits::One};
    row.status.outputs = {.dtr = true, .rts = true};
    row.status.transmit_capacity = 4096;
    row.status.receive_capacity = 4096;
    row.status.receive_count = 2048;
    row.status.transmit_held_by = "XOFF";
    row.status.counters[2] = 3;
    row.transmit_active = true;
    return row;
}

TEST(MonitorFeed, EveryMessageComesBackAsItWent) {
    // Bytes that could break a line-based text format or act on a terminal: an escape sequence, a
    // line feed, a NUL, 0xFF, and the format's own '%' and '='.
    const std::vector<std::uint8_t> hostile = {0x1B, '[',  '2',  'J', 0x07,
                                               '\n', 0x00, 0xFF, '%', '='};
    const feed::Row row = CabledRow(3, 2);
    const feed::Message messages[] = {row,
                                      feed::Traffic{.port = 0,
                                                    .direction = feed::Direction::Receive,
                                                    .at = {.wall_ms = 1738315812345, .mono_us = 42},
                                                    .program = "svc 0f",
                                                    .bytes = hostile},
                                      feed::Event{.port = 1,
                                                  .at = {.wall_ms = 5, .mono_us = 6},
                                                  .kind = "settings",
                                                  .detail = "19200 7E1 by svc04"},
                                      feed::Dropped{.messages = 12, .bytes = 4096}};
    std::string payload;
    for (const feed::Message& message : messages) payload += feed::Encode(message);
    const auto decoded = feed::Decode(payload);
    ASSERT_TRUE(decoded) << payload;
    ASSERT_EQ(decoded->size(), 4u);
    const auto& back = std::get<feed::Row>((*decoded)[0]);
    EXPECT_EQ(portbios::monitor::RowText(back, 80), portbios::monitor::RowText(row, 80));
    EXPECT_EQ(back.status.peer, 2);
    EXPECT_EQ(std::get<feed::Traffic>((*decoded)[1]).bytes, hostile);
    EXPECT_EQ(std::get<feed::Traffic>((*decoded)[1]).program, "svc 0f");
    EXPECT_EQ(std::get<feed::Event>((*decoded)[2]).detail, "19200 7E1 by svc04");
    EXPECT_EQ(std::get<feed::Dropped>((*decoded)[3]).bytes, 4096u);
    // One message a line, whatever the bytes: nothing escapes its line.
    EXPECT_EQ(std::count(payload.begin(), payload.end(), '\n'), 4);
}

// Values whose escapes lie at their edges: '%' itself, and an escaped
// byte as a value's last.
TEST(MonitorFeed, EscapesAtAValuesEdgesComeBack) {
    for (const std::string detail : {"100%", "%", "%41", "end\x1b", "\x1b", "a=b c%"}) {
        SCOPED_TRACE(detail);
        const feed::Event event{.port = 2, .at = {}, .kind = "settings", .detail = detail};
        const auto decoded = feed::Decode(feed::Encode(event));
        ASSERT_TRUE(decoded && decoded->size() == 1u) << feed::Encode(event);
        EXPECT_EQ(std::get<feed::Event>(decoded->front()).detail, detail);
    }
}

// A count of what was dropped is unsigned: the largest comes back whole.
TEST(MonitorFeed, ADroppedCountPastTheSignedRangeComesBack) {
    const feed::Dropped dropped{.messages = UINT64_MAX, .bytes = (UINT64_MAX >> 1) + 2};
    const auto decoded = feed::Decode(feed::Encode(dropped));
    ASSERT_TRUE(decoded && decoded->size() == 1u) << feed::Encode(dropped);
    EXPECT_EQ(std::get<feed::Dropped>(decoded->front()).messages, dropped.messages);
    EXPECT_EQ(std::get<feed::Dropped>(decoded->front()).bytes, dropped.bytes);
}

// What a served port could not pass on is shown on its row once there is
// some, and takes no room while there is none.
TEST(MonitorFeed, ARowShowsWhatItsPortDroppedOnlyOnceItDroppedSome) {
    feed::Row row = CabledRow(3, 2);
    EXPECT_EQ(portbios::monitor::RowText(row, 200).find("drop"), std::string::npos);
    row.status.dropped_bytes = 4096;
    EXPECT_NE(portbios::monitor::RowText(row, 200).find("drop 4096"), std::string::npos);
}

// A port whose line is given faults says so on its row, with their counts.
TEST(MonitorFeed, AnImpairedPortsRowCarriesItsFaultsAndIsMarked) {
    feed::Row row = CabledRow(3, 2);
    const std::string clean = portbios::monitor::RowText(row, 80);
    row.status.impairment = "ber=0.0001 seed=7";
    row.status.faults[static_cast<std::size_t>(portbios::FaultKind::Ber)] = 12;
    const auto decoded = feed::Decode(feed::Encode(row));
    ASSERT_TRUE(decoded);
    const auto& back = std::get<feed::Row>(decoded->front());
    EXPECT_EQ(back, row);
    const std::string marked = portbios::monitor::RowText(back, 80);
    EXPECT_EQ(clean.substr(0, 4), "  3 ");
    EXPECT_EQ(marked.substr(0, 10), "  3 ~cable") << marked;
}

TEST(MonitorFeed, LinesThatDoNotDecodeAreRefused) {
    // Each line breaks one rule: an unknown message, an unknown direction, half a hex byte, an
    // event without its kind, a count that is not a number, a last line without its line feed, and
    // a '%' escape cut short.
    const char* cases[] = {
        "nonsense port=1\n",
        "traffic port=0 dir=xx wall_ms=1 mono_us=1 by=a bytes=41\n",
        "traffic port=0 dir=td wall_ms=1 mono_us=1 by=a bytes=4\n",
        "event port=1 wall_ms=1 mono_us=1 detail=x\n",
        "dropped messages=abc bytes=0\n",
        "dropped messages=1 bytes=0",  // no line feed
        "event port=1 wall_ms=1 mono_us=1 kind=%4 detail=\n",
    };
    for (const char* line : cases) EXPECT_FALSE(feed::Decode(line)) << line;
}

TEST(MonitorPlain, OneLinePerEventAndBlock) {
    struct Case {
        feed::Message message;
        std::string line;
    };
    const Case cases[] = {
        {feed::Traffic{.port = 0,
                       .direction = feed::Direction::Transmit,
                       .at = {.wall_ms = 1738315812345, .mono_us = 0},
                       .program = "svc0e",
                       .bytes = {'H', 'i', 0x1B}},
         "2025-01-31T09:30:12.345Z port 0 td svc0e 3 bytes: 48 69 1B  |Hi\xE2\x86\x90|"},
        {feed::Traffic{.port = 1,
                       .direction = feed::Direction::Receive,
                       .at = {.wall_ms = 1738315812345, .mono_us = 0},
                       .program = "svc02",
                       .bytes = {'A'}},
         "2025-01-31T09:30:12.345Z port 1 rd svc02 1 byte: 41  |A|"},
        {feed::Event{.port = 1,
                     .at = {.wall_ms = 1738315812350, .mono_us = 0},
                     .kind = "break_received",
                     .detail = ""},
         "2025-01-31T09:30:12.350Z port 1 break_received"},
        {feed::Event{.port = 2,
                     .at = {.wall_ms = 1738315812400, .mono_us = 0},
                     .kind = "settings",
                     .detail = "19200 7E1 by svc04"},
         "2025-01-31T09:30:12.400Z port 2 settings 19200 7E1 by svc04"},
        {feed::Dropped{.messages = 12, .bytes = 4096},
         "dropped 12 messages (4096 bytes of traffic) so far"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(portbios::monitor::PlainLine(c.message, glyphs::Charset::kUtf8), c.line);
    }
    // An event's detail is shown, never obeyed: no control byte reaches
    // the terminal, whichever charset it has.
    const feed::Event hostile{.port = 3,
                              .at = {.wall_ms = 1738315812345, .mono_us = 0},
                              .kind = "client_connected",
                              .detail =
                                  "\x1b]0;owned\x07\r\n\x9b"
                                  "2J\x7f"};
    for (const glyphs::Charset charset : {glyphs::Charset::kUtf8, glyphs::Charset::kAscii}) {
        const std::optional<std::string> line = portbios::monitor::PlainLine(hostile, charset);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("owned"), std::string::npos) << *line;
        for (const char c : *line) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte " << int{byte};
        }
        if (charset == glyphs::Charset::kAscii) {
            for (const char c : *line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
        }
    }
    EXPECT_FALSE(portbios::monitor::PlainLine(CabledRow(0, 1), glyphs::Charset::kUtf8));
    // An ASCII terminal gets '?' for what it cannot show.
    EXPECT_EQ(
        glyphs::SafeText(std::vector<std::uint8_t>{0x1B, 'x', 0x9B, 0x00}, glyphs::Charset::kAscii),
        "?x? ");
}

// A bound device's path and its fault come from outside (a configuration,
// a device's own words): the status table and the monitor's row show their
// control bytes as \xNN, as the JSON escapes them.
TEST(MonitorFeed, ADevicesPathAndFaultAreShownNeverObeyed) {
    feed::Row row = CabledRow(3, 2);
    row.status.wiring = "bound";
    row.status.peer.reset();
    row.status.device = "/tmp/\x1b]0;owned\x07";
    row.status.fault = "it said \x1b[2J\xc2\x9b";
    const std::string table = portbios::StatusTable({row.status});
    EXPECT_TRUE(rig::InertOnTerminal(table)) << table;
    EXPECT_NE(table.find("/tmp/\\x1b]0;owned\\x07"), std::string::npos) << table;
    EXPECT_NE(table.find("it said \\x1b[2J\\xc2\\x9b"), std::string::npos) << table;
    row.status.device = "\x1b]0;x\x07";
    const std::string shown = portbios::monitor::RowText(row, 80);
    EXPECT_TRUE(rig::InertOnTerminal(shown)) << shown;
    EXPECT_NE(shown.find("!\\x1b]0"), std::string::npos) << shown;
}

// A served port's row says what it is served as, in short, and who is on
// it while someone is.
TEST(MonitorFeed, AServedPortsRowSaysWhatItIsServedAsAndWhoIsOnIt) {
    struct Case {
        const char* kind;
        const char* at;
        const char* client;
        const char* wiring;
    };
    const Case cases[] = {
        {"rfc2217", "127.0.0.1:7000", "127.0.0.1:41872", " r:7000 "},
        {"tcp", "[::1]:7001", "", " t:7001 "},
        {"pty", "/tmp/x/ttyPB4", "held open", " p:tyPB4 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        feed::Row row = CabledRow(0, 1);
        row.status.wiring = "served";
        row.status.peer.reset();
        row.status.served.kind = c.kind;
        row.status.served.at = c.at;
        row.status.served.client = c.client;
        const std::string shown = portbios::monitor::RowText(row, 200);
        EXPECT_NE(shown.find(c.wiring), std::string::npos) << shown;
        if (*c.client != '\0') {
            EXPECT_NE(shown.find(c.client), std::string::npos) << shown;
        }
    }
}

// A daemon's time stamp (or a hostile one) beyond what the system clock
// holds shows at the end of its range, never overflowing into another time.
TEST(MonitorPlain, ATimeBeyondTheClocksRangeShowsAtItsEnd) {
    struct Case {
        const char* wall_ms;
        const char* shown;
    };
    const Case cases[] = {
        {"9223372036854775807", "2262-04-11T23:47:16.854Z"},
        {"9223372036855", "2262-04-11T23:47:16.854Z"},
        {"9223372036854", "2262-04-11T23:47:16.854Z"},
        {"-9223372036854775808", "1677-09-21T00:12:43.146Z"},
    };
    for (const Case& c : cases) {
        const auto decoded = feed::Decode(std::string("event port=1 wall_ms=") + c.wall_ms +
                                          " mono_us=0 kind=break_received detail=\n");
        ASSERT_TRUE(decoded && decoded->size() == 1) << c.wall_ms;
        EXPECT_EQ(portbios::monitor::PlainLine(decoded->front(), glyphs::Charset::kUtf8),
                  std::string(c.shown) + " port 1 break_received")
            << c.wall_ms;
    }
}

Model SixteenPorts() {
    Model model;
    for (std::uint16_t port = 0; port < 16; ++port) {
        // port ^ 1 pairs 0 with 1, 2 with 3 and so on. With only port 0's outputs up, only port 1
        // has inputs lit: RTS arrives there as CTS, DTR as DSR and DCD.
        feed::Row row = CabledRow(port, static_cast<std::uint16_t>(port ^ 1));
        row.status.outputs = {.dtr = port == 0, .rts = port == 0};
        row.status.inputs = {.cts = port == 1, .dsr = port == 1, .ri = false, .dcd = port == 1};
        row.transmit_active = false;
        model.Apply(row);
    }
    return model;
}

TEST(MonitorScreen, LampsAreCapitalsWhenLitAndSmallWhenDark) {
    Model model = SixteenPorts();
    ViewState view;
    const std::vector<std::string> lines =
        GridText(Layout(model, view, 80, 25, glyphs::Charset::kUtf8));
    ASSERT_EQ(lines.size(), 25u);
    // Two lines stand above the first port, so port n is at index n + 2. The td lamp is dark
    // because SixteenPorts turns transmit_active off.
    EXPECT_EQ(lines[2],
              "> 0 cable 1 19200 7E1  DTR RTS cts dsr dcd ri td rd [    ][##  ] XOFF -- 3/0/0/0");
    EXPECT_EQ(lines[3],
              "  1 cable 0 19200 7E1  dtr rts CTS DSR DCD ri td rd [    ][##  ] XOFF -- 3/0/0/0");
    // 80x25 shows all 16 ports.
    EXPECT_EQ(lines[17].substr(0, 4), " 15 ");
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u);
}

TEST(MonitorScreen, ASmallWindowScrollsTheRowsAndTheTrafficShowsInHex) {
    Model model = SixteenPorts();
    model.Apply(feed::Traffic{.port = 5,
                              .direction = feed::Direction::Transmit,
                              .at = {.wall_ms = 1738315812345, .mono_us = 0},
                              .program = "svc0e",
                              .bytes = {0x1B, '[', '2', 'J', 'o', 'k'}});
    model.Apply(feed::Event{.port = 5,
                            .at = {.wall_ms = 1738315812350, .mono_us = 0},
                            .kind = "break_received",
                            .detail = ""});
    ViewState view;
    view.selected = 12;
    // Ten lines less the two at the top leave eight rows, so with port 12 selected on the last
    // line the first one shown is 12 - 7 = 5.
    std::vector<std::string> lines = GridText(Layout(model, view, 80, 10, glyphs::Charset::kUtf8));
    EXPECT_EQ(lines[2].substr(0, 4), "  5 ");  // rows 5 to 12 of 16
    EXPECT_EQ(lines[9].substr(0, 4), ">12 ");

    view.selected = 5;
    view.traffic_open = true;
    view.traffic_port = 5;
    // The twelve lines now hold two at the top, five rows, the divider at index 7 and the traffic
    // below it. Port 5 is still in the top row, where the layout before put it.
    lines = GridText(Layout(model, view, 80, 12, glyphs::Charset::kUtf8));
    EXPECT_EQ(lines[2].substr(0, 4), "> 5 ");
    EXPECT_EQ(lines[7], "-- port 5 traffic (hex) " + std::string(80 - 24, '-'));
    // Compared up to column 58, before the text part, where 0x1B takes three bytes in UTF-8 and is
    // looked for by itself.
    EXPECT_EQ(lines[8].substr(0, 58), "09:30:12.345 TD svc0e  1B 5B 32 4A 6F 6B                  ");
    EXPECT_NE(lines[8].find("\xE2\x86\x90[2Jok"), std::string::npos) << lines[8];
    EXPECT_EQ(lines[9], "09:30:12.350 ** break_received");
}

// A monitor subscribed to the ports `words` name: the subscriptions hold
// one end of a socket pair, the test the other (returned; not valid when
// none could be made).
portbios::UniqueFd SubscribedMonitor(portbios::daemon::Subscriptions& subscriptions,
                                     const std::vector<std::string>& words,
                                     portbios::TimePoint now) {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return {};
    subscriptions.Subscribe(portbios::UniqueFd(fds[0]), words, now);
    return portbios::UniqueFd(fds[1]);
}

// A subscriber that does not read: its buffer stays bounded, the oldest
// traffic goes first, and what went is counted and told when it reads.
TEST(MonitorSubscriptions, ASubscriberThatDoesNotReadLosesOldTrafficNotTheDaemon) {
    portbios::Adapter adapter;
    constexpr std::size_t kBound = 4096;
    portbios::EventLoop loop;
    portbios::daemon::Subscriptions subscriptions(adapter, loop, kBound);
    int fds[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    portbios::UniqueFd monitor_end(fds[1]);
    const int daemon_end = fds[0];
    const auto now = std::chrono::steady_clock::now();
    subscriptions.Subscribe(portbios::UniqueFd(fds[0]), {"0"}, now);
    ASSERT_EQ(subscriptions.count(), 1u);

    portbios::wire::CallRequest call;
    call.program = "svc0e";
    call.regs.ax = 0x0E00;
    call.regs.dx = 0;
    const std::vector<std::uint8_t> block(100, 'x');
    for (int i = 0; i < 200; ++i) subscriptions.Call(call.program, call, block, now);
    call.regs.dx = 1;  // not watched: never queued
    subscriptions.Call(call.program, call, block, now);
    EXPECT_GT(subscriptions.DroppedMessages(0), 150u);

    // Now it reads: rows, then the dropped count, then the newest traffic.
    ASSERT_EQ(loop.descriptors(), 1u);
    ASSERT_TRUE(loop.WishOf(daemon_end).has_value());
    EXPECT_TRUE(loop.WishOf(daemon_end)->write);
    loop.RunOnce();
    portbios::wire::ReceivedFrame frame;
    ASSERT_TRUE(portbios::wire::ReceiveFrame(monitor_end.get(), frame).ok());
    const auto messages =
        feed::Decode({reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size()});
    ASSERT_TRUE(messages);
    ASSERT_GE(messages->size(), 3u);
    EXPECT_EQ(std::get<feed::Row>((*messages)[0]).status.port, 0);
    const auto& dropped = std::get<feed::Dropped>((*messages)[1]);
    EXPECT_EQ(dropped.messages, subscriptions.DroppedMessages(0));
    EXPECT_EQ(dropped.bytes, dropped.messages * block.size());
    std::size_t traffic_bytes = 0;
    for (const auto& message : *messages) {
        if (const auto* t = std::get_if<feed::Traffic>(&message)) {
            EXPECT_EQ(t->port, 0);
            traffic_bytes += t->bytes.size();
        }
    }
    EXPECT_EQ(traffic_bytes + dropped.bytes, 200 * block.size());
    EXPECT_LE(frame.payload.size(), kBound + 1024);

    // The monitor goes: so does its subscription.
    monitor_end = portbios::UniqueFd();
    for (int turn = 0; turn < 100 && subscriptions.count() > 0; ++turn) loop.RunOnce();
    EXPECT_EQ(subscriptions.count(), 0u);
}

// What one frame on the monitor's end of the socket brings; nullopt when
// none is there now.
std::optional<std::vector<feed::Message>> FrameNow(int fd) {
    std::uint8_t probe = 0;
    // Peeks without taking the byte, so the frame stays whole for ReceiveFrame, and without
    // waiting, so an empty socket gives nullopt at once. On a closed one recv returns 0, which
    // ends the same way.
    if (recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) != 1) return std::nullopt;
    portbios::wire::ReceivedFrame frame;
    if (!portbios::wire::ReceiveFrame(fd, frame).ok()) return std::nullopt;
    return feed::Decode(
        {reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size()});
}

// The pointer is into the caller's vector, so the vector must outlive it; a row kept from a
// temporary result of FrameNow would dangle.
const feed::Row* RowOf(const std::vector<feed::Message>& messages, std::uint16_t port) {
    for (const auto& message : messages) {
        if (const auto* row = std::get_if<feed::Row>(&message); row && row->status.port == port) {
            return row;
        }
    }
    return nullptr;
}

// What the subscriber's socket brings once the subscriptions have written
// all they can: the one place here that serves their descriptors.
std::optional<std::vector<feed::Message>> Delivered(portbios::daemon::Subscriptions& subscriptions,
                                                    portbios::EventLoop& loop, int monitor_fd) {
    subscriptions.Flush();
    loop.SkipWait();
    loop.RunOnce();  // the subscriber's socket, found writable, is written
    return FrameNow(monitor_fd);
}

// A full buffer loses traffic before events: an event among blocks that
// overflow it is still told, after every block queued with it went.
TEST(MonitorSubscriptions, AFullBufferDropsTrafficBeforeEvents) {
    portbios::Adapter adapter;
    portbios::EventLoop loop;
    portbios::daemon::Subscriptions subscriptions(adapter, loop, 4096);
    const auto now = std::chrono::steady_clock::now();
    portbios::UniqueFd monitor_end = SubscribedMonitor(subscriptions, {"0"}, now);
    ASSERT_TRUE(monitor_end.valid());
    portbios::wire::CallRequest call;
    call.program = "svc0e";
    call.regs.ax = 0x0E00;
    const std::vector<std::uint8_t> block(100, 'x');
    int events = 0;
    for (int i = 0; i < 200; ++i) {
        subscriptions.Call(call.program, call, block, now);
        if (i % 40 == 0) {
            subscriptions.Record({.time = now,
                                  .port = 0,
                                  .kind = portbios::LineEventKind::BreakReceived,
                                  .detail = "event " + std::to_string(events++)});
        }
    }
    const auto got = Delivered(subscriptions, loop, monitor_end.get());
    ASSERT_TRUE(got);
    std::vector<std::string> told;
    std::size_t traffic = 0;
    for (const auto& message : *got) {
        if (const auto* event = std::get_if<feed::Event>(&message)) told.push_back(event->detail);
        traffic += std::holds_alternative<feed::Traffic>(message) ? 1 : 0;
    }
    EXPECT_EQ(told,
              (std::vector<std::string>{"event 0", "event 1", "event 2", "event 3", "event 4"}));
    EXPECT_GT(traffic, 0u);
    EXPECT_LT(traffic, 200u);
}

// The dropped count is told once: a frame after it, with nothing more
// dropped, carries none.
TEST(MonitorSubscriptions, TheDroppedCountIsToldOnceUntilMoreIsDropped) {
    portbios::Adapter adapter;
    portbios::EventLoop loop;
    portbios::daemon::Subscriptions subscriptions(adapter, loop, 4096);
    const auto now = std::chrono::steady_clock::now();
    portbios::UniqueFd monitor_end = SubscribedMonitor(subscriptions, {"0"}, now);
    ASSERT_TRUE(monitor_end.valid());
    portbios::wire::CallRequest call;
    call.program = "svc0e";
    call.regs.ax = 0x0E00;
    const std::vector<std::uint8_t> block(100, 'x');
    const auto dropped_told = [&](int calls) {
        for (int i = 0; i < calls; ++i) subscriptions.Call(call.program, call, block, now);
        const auto got = Delivered(subscriptions, loop, monitor_end.get());
        EXPECT_TRUE(got);
        return got && std::any_of(got->begin(), got->end(), [](const auto& m) {
                   return std::holds_alternative<feed::Dropped>(m);
               });
    };
    EXPECT_TRUE(dropped_told(100));
    EXPECT_FALSE(dropped_told(10)) << "nothing more was dropped";
    EXPECT_TRUE(dropped_told(100));
}

// What arrives after a port's counters were cleared (a reset) is traffic
// too, though the count is below the one last seen.
TEST(MonitorSubscriptions, WhatArrivesAfterTheCountersWereClearedIsTraffic) {
    portbios::Adapter adapter;  // ports 0 and 1 on a cable
    portbios::EventLoop loop;
    portbios::daemon::Subscriptions subscriptions(adapter, loop);
    auto now = std::chrono::steady_clock::now();
    portbios::UniqueFd monitor_end = SubscribedMonitor(subscriptions, {"0"}, now);
    ASSERT_TRUE(monitor_end.valid());
    subscriptions.Flush();
    ASSERT_TRUE(FrameNow(monitor_end.get()));
    // Port 1 sends `text` (0x01 a character at a time) and it crosses the
    // cable; the line traffic of port 0 at the next look.
    const auto sent_then_seen = [&](const std::string& text, bool reset_first) {
        if (reset_first) adapter.FindChannel(0)->Reset(now);
        for (const char c : text) {
            portbios::wire::CallRequest send;
            send.regs.ax = static_cast<std::uint16_t>(0x0100 | static_cast<std::uint8_t>(c));
            send.regs.dx = 1;
            portbios::CallState state(now);
            EXPECT_TRUE(adapter.Serve(send, state, now).reply);
        }
        now += std::chrono::milliseconds(100);
        adapter.Advance(now);
        now += portbios::daemon::kRowInterval;
        subscriptions.Advance(now);
        subscriptions.Flush();
        std::string seen;
        while (const auto frame = FrameNow(monitor_end.get())) {
            for (const auto& message : *frame) {
                if (const auto* t = std::get_if<feed::Traffic>(&message)) {
                    seen.append(t->bytes.begin(), t->bytes.end());
                }
            }
        }
        return seen;
    };
    EXPECT_EQ(sent_then_seen("hello", false), "hello");
    EXPECT_EQ(sent_then_seen("ok", true), "ok");
}

// A block a call moved waits for the next look and goes with it; a call
// that changes a port's modem lines sends the port's row, and its cable
// partner's, at the end of that pass (Flush), with no look due.
TEST(MonitorSubscriptions, TrafficGoesAtTheLookAndACallsNewLinesAtTheEndOfItsPass) {
    portbios::Adapter adapter;  // ports 0 and 1 on a cable
    portbios::EventLoop loop;
    portbios::daemon::Subscriptions subscriptions(adapter, loop);
    const auto start = std::chrono::steady_clock::now();
    portbios::UniqueFd monitor_end = SubscribedMonitor(subscriptions, {"0-1"}, start);
    ASSERT_TRUE(monitor_end.valid());
    subscriptions.Flush();
    const auto first = FrameNow(monitor_end.get());
    ASSERT_TRUE(first);
    ASSERT_TRUE(RowOf(*first, 0) && RowOf(*first, 1));
    EXPECT_TRUE(RowOf(*first, 0)->status.outputs.dtr);

    portbios::wire::CallRequest block;
    block.program = "svc0e";
    block.regs.ax = 0x0E00;
    block.regs.dx = 0;
    const std::vector<std::uint8_t> bytes(10, 'x');
    subscriptions.Call(block.program, block, bytes, start);
    subscriptions.Flush();
    EXPECT_EQ(loop.descriptors(), 0u);
    EXPECT_FALSE(FrameNow(monitor_end.get()));
    const auto look = start + portbios::daemon::kRowInterval;
    subscriptions.Advance(look);
    subscriptions.Flush();
    const auto looked = FrameNow(monitor_end.get());
    ASSERT_TRUE(looked);
    const auto traffic = std::find_if(looked->begin(), looked->end(), [](const auto& m) {
        return std::holds_alternative<feed::Traffic>(m);
    });
    ASSERT_NE(traffic, looked->end());
    EXPECT_EQ(std::get<feed::Traffic>(*traffic).bytes, bytes);

    // DTR off on port 0 (0x05, RTS kept), served as the daemon serves it.
    portbios::wire::CallRequest lines;
    lines.program = "svc05";
    lines.regs.ax = 0x0501;
    lines.regs.bx = 0x02;
    lines.regs.dx = 0;
    portbios::CallState state(look);
    const portbios::CallOutcome outcome = adapter.Serve(lines, state, look);
    ASSERT_TRUE(outcome.reply);
    subscriptions.Call(lines.program, lines, outcome.moved, look);
    EXPECT_FALSE(FrameNow(monitor_end.get()));  // nothing before the pass ends
    subscriptions.Flush();
    const auto changed = FrameNow(monitor_end.get());
    ASSERT_TRUE(changed);
    const feed::Row* zero = RowOf(*changed, 0);
    const feed::Row* one = RowOf(*changed, 1);
    ASSERT_TRUE(zero && one);
    EXPECT_FALSE(zero->status.outputs.dtr);
    EXPECT_TRUE(zero->status.outputs.rts);
    EXPECT_FALSE(one->status.inputs.dsr);
    EXPECT_TRUE(std::any_of(changed->begin(), changed->end(), [](const auto& m) {
        const auto* event = std::get_if<feed::Event>(&m);
        return event && event->kind == "lines" && event->detail == "DTR off RTS on by svc05";
    }));
}

// Once the rows are due, any turn of the loop takes the look: the daemon
// wakes for it on its own only kLookFold later, when no turn came.
TEST(MonitorSubscriptions, TheLookIsTakenInATurnThatComesAnywayAndItsOwnTimerWaitsForOne) {
    portbios::Adapter adapter;
    auto now = std::chrono::steady_clock::now();
    portbios::EventLoop loop([&now] { return now; });
    portbios::daemon::Subscriptions subscriptions(adapter, loop);
    const auto start = now;
    portbios::UniqueFd monitor_end = SubscribedMonitor(subscriptions, {"0"}, start);
    ASSERT_TRUE(monitor_end.valid());
    subscriptions.Flush();
    ASSERT_TRUE(FrameNow(monitor_end.get()));  // the rows as they stand
    const auto due = start + portbios::daemon::kRowInterval;
    EXPECT_EQ(subscriptions.NextDeadline(), due + portbios::daemon::kLookFold);

    portbios::wire::CallRequest block;
    block.program = "svc0e";
    block.regs.ax = 0x0E00;
    const std::vector<std::uint8_t> bytes(10, 'x');
    subscriptions.Call(block.program, block, bytes, start);
    const auto turn_at = [&](std::chrono::steady_clock::time_point at) {
        now = at;
        loop.SkipWait();
        loop.RunOnce();
        return FrameNow(monitor_end.get());
    };
    EXPECT_FALSE(turn_at(due - std::chrono::milliseconds(1))) << "a turn before the look is due";
    const auto looked = turn_at(due);
    ASSERT_TRUE(looked) << "the first turn once it is due";
    EXPECT_TRUE(std::any_of(looked->begin(), looked->end(), [&bytes](const auto& m) {
        const auto* traffic = std::get_if<feed::Traffic>(&m);
        return traffic != nullptr && traffic->bytes == bytes;
    }));
    EXPECT_EQ(subscriptions.NextDeadline(),
              due + portbios::daemon::kRowInterval + portbios::daemon::kLookFold);
}

// What a program set is told once, by the call that set it, as the channel
// tells it: a call that sets what is already set tells nothing.
TEST(MonitorSubscriptions, ACallThatChangesASettingTellsItOnceAndOneThatKeepsItNothing) {
    portbios::Adapter adapter;
    portbios::EventLoop loop;
    portbios::daemon::Subscriptions subscriptions(adapter, loop);
    auto now = std::chrono::steady_clock::now();
    portbios::UniqueFd monitor_end = SubscribedMonitor(subscriptions, {"0"}, now);
    ASSERT_TRUE(monitor_end.valid());
    subscriptions.Flush();
    ASSERT_TRUE(FrameNow(monitor_end.get()));

    // The events of port 0 told after the call, at the next look.
    const auto events_after = [&](const char* program, std::uint16_t ax, std::uint16_t bx) {
        portbios::wire::CallRequest call;
        call.program = program;
        call.regs.ax = ax;
        call.regs.bx = bx;
        call.regs.dx = 0;
        portbios::CallState state(now);
        const portbios::CallOutcome outcome = adapter.Serve(call, state, now);
        EXPECT_TRUE(outcome.reply);
        subscriptions.Call(call.program, call, outcome.moved, now);
        now += portbios::daemon::kRowInterval;
        subscriptions.Advance(now);
        subscriptions.Flush();
        std::vector<std::string> told;
        while (const auto frame = FrameNow(monitor_end.get())) {
            for (const auto& message : *frame) {
                if (const auto* e = std::get_if<feed::Event>(&message)) {
                    told.push_back(e->kind + " " + e->detail);
                }
            }
        }
        return told;
    };
    using Told = std::vector<std::string>;
    EXPECT_EQ(events_after("svc05", 0x0501, 0x02), Told{"lines DTR off RTS on by svc05"});
    EXPECT_EQ(events_after("svc05", 0x0501, 0x02), Told{});
    EXPECT_EQ(events_after("svc00", 0x0000 | 0xE2, 0), Told{"settings 9600 7N1 by svc00"});
    EXPECT_EQ(events_after("svc00", 0x0000 | 0xE2, 0), Told{});
}

}  // namespace
}  // namespace monitor_feed_test
