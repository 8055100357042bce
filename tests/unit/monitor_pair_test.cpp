// A pair in the monitor: a line of its own, sent to a monitor that watches
// every port (first with the rows, then when it changes), shown below the
// ports on the screen and as a plain line; a monitor of some ports only is
// sent none.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "glyphs/safe_text.h"
#include "monitor/plain.h"
#include "monitor/screen.h"
#include "portbios/adapter/adapter.h"
#include "portbios/config/adapter_config.h"
#include "portbios/config/targets.h"
#include "portbios/daemon/subscriptions.h"
#include "portbios/loop/event_loop.h"
#include "portbios/serial/impairment_plan.h"
#include "portbios/status/feed.h"
#include "portbios/wire/frame_io.h"
#include "tests/support/temp_dir.h"

namespace monitor_pair_test {
namespace {

namespace feed = portbios::feed;

// What the monitor's end has been sent so far, every frame.
std::vector<feed::Message> Received(portbios::daemon::Subscriptions& subscriptions,
                                    portbios::EventLoop& loop, int monitor_fd) {
    std::vector<feed::Message> all;
    // What is queued has to be flushed and the loop turned once before the socket is read. Some
    // callers expect nothing to arrive, so the turn is told to skip its wait.
    subscriptions.Flush();
    loop.SkipWait();
    loop.RunOnce();
    for (;;) {
        std::uint8_t probe = 0;
        // The peek leaves the byte in place for ReceiveFrame, which needs the frame from its
        // start. An empty socket gives -1 and a closed one 0, and either ends the reading.
        if (recv(monitor_fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) != 1) return all;
        portbios::wire::ReceivedFrame frame;
        if (!portbios::wire::ReceiveFrame(monitor_fd, frame).ok()) return all;
        const auto messages = feed::Decode(
            {reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size()});
        // A frame that does not decode ends the reading with what came before it, so a caller sees
        // it as missing messages.
        if (!messages) return all;
        all.insert(all.end(), messages->begin(), messages->end());
    }
}

// Keeps the order and any repeats, so that a size of 1 shows the line was sent once and not twice.
std::vector<feed::PairLine> PairLines(const std::vector<feed::Message>& messages) {
    std::vector<feed::PairLine> lines;
    for (const auto& message : messages) {
        if (const auto* line = std::get_if<feed::PairLine>(&message)) lines.push_back(*line);
    }
    return lines;
}

TEST(MonitorPair, APairIsSentToAMonitorOfEveryPortAndAgainWhenItChanges) {
    // Declared first and so destroyed last, after the adapter whose pty paths lie in it.
    rig::TempDir dir;
    portbios::AdapterConfig config = portbios::DefaultAdapterConfig();
    config.pairs.push_back({.name = "modem",
                            .a = *portbios::ParseServeTarget("pty:" + dir.File("a")),
                            .b = *portbios::ParseServeTarget("pty:" + dir.File("b"))});
    portbios::EventLoop loop;
    portbios::Adapter adapter(config, loop);
    portbios::daemon::Subscriptions subscriptions(adapter, loop);
    int all_fds[2] = {-1, -1};
    int some_fds[2] = {-1, -1};
    // End 0 of each pair goes to the subscriptions, which take ownership through a UniqueFd; end 1
    // stays here as the monitor's and is closed by its own.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, all_fds), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, some_fds), 0);
    portbios::UniqueFd all_end(all_fds[1]);
    portbios::UniqueFd some_end(some_fds[1]);
    // Read once and then moved on by hand, so the test passes row intervals without sleeping.
    auto now = std::chrono::steady_clock::now();
    // An empty list of ports asks for every port; "0-3" names only some, and that is enough to be
    // sent no pairs.
    subscriptions.Subscribe(portbios::UniqueFd(all_fds[0]), {}, now);
    subscriptions.Subscribe(portbios::UniqueFd(some_fds[0]), {"0-3"}, now);

    std::vector<feed::PairLine> lines = PairLines(Received(subscriptions, loop, all_end.get()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].name, "modem");
    // The prefix stops at "/dev/pts/" because the number after it is given by the system and
    // differs from run to run.
    EXPECT_EQ(lines[0].text.rfind("A " + dir.File("a") + " (/dev/pts/", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find(" | B " + dir.File("b")), std::string::npos) << lines[0].text;
    EXPECT_TRUE(PairLines(Received(subscriptions, loop, some_end.get())).empty());

    // Unchanged, it is not sent again; given faults, it is.
    now += portbios::daemon::kRowInterval;
    // A whole interval has passed, so the silence that follows comes from the line being unchanged
    // and not from its being too early.
    subscriptions.Advance(now);
    EXPECT_TRUE(PairLines(Received(subscriptions, loop, all_end.get())).empty());
    const portbios::ParsedImpairment plan = portbios::ParseImpairment("drop=0.5 seed=3");
    // A false result means the faults were taken. The plan is passed by pointer into the local
    // above, which outlives the call.
    ASSERT_FALSE(adapter.ImpairPair("modem", &*plan.plan, now));
    now += portbios::daemon::kRowInterval;
    subscriptions.Advance(now);
    lines = PairLines(Received(subscriptions, loop, all_end.get()));
    ASSERT_EQ(lines.size(), 1u);
    // Nothing has crossed the pair, so the plan is followed by "none yet"; the new plan alone
    // makes the line differ and go out again.
    EXPECT_NE(lines[0].text.find("| drop=0.5 seed=3: none yet"), std::string::npos)
        << lines[0].text;
    EXPECT_TRUE(PairLines(Received(subscriptions, loop, some_end.get())).empty());
}

TEST(MonitorPair, APairHasALineOfItsOwnBelowThePortsAndInThePlainView) {
    portbios::monitor::Model model;
    for (std::uint16_t port = 0; port < 3; ++port) {
        feed::Row row;
        row.status.port = port;
        row.status.wiring = "none";
        model.Apply(row);
    }
    // The text carries a raw escape byte, which must travel unchanged and become printable only
    // where it is shown.
    const feed::PairLine pair{.name = "modem", .text = "A /tmp/a ok 115200 8N1 \x1b[2J"};
    // What travels comes back whole, whatever its bytes.
    const auto back = feed::Decode(feed::Encode(pair));
    // Asserted, not expected, since front() below needs a message to be there.
    ASSERT_TRUE(back && back->size() == 1);
    EXPECT_EQ(std::get<feed::PairLine>(back->front()), pair);
    // The decoded message is applied, not the original, so the screen shows what a monitor would
    // have received.
    model.Apply(back->front());

    portbios::monitor::ViewState view;
    const std::vector<std::string> lines = portbios::monitor::GridText(
        portbios::monitor::Layout(model, view, 80, 8, glyphs::Charset::kUtf8));
    EXPECT_EQ(lines[4].substr(0, 3), "  2");  // the ports' rows first
    // The one escape byte is spelled out as the four characters \x1b. The whole line is compared,
    // so nothing may follow the text, not even the blanks that fill the row.
    EXPECT_EQ(lines[5], "pair modem  A /tmp/a ok 115200 8N1 \\x1b[2J");
    // PlainLine may give no line; value_or turns that into a plain mismatch instead of an
    // exception. The expected spelling of the escape is taken from SafeText, so this holds the
    // view to the same rule as other text.
    EXPECT_EQ(portbios::monitor::PlainLine(pair, glyphs::Charset::kAscii).value_or(""),
              "pair modem: A /tmp/a ok 115200 8N1 " +
                  glyphs::SafeText(std::vector<std::uint8_t>{0x1b, '[', '2', 'J'},
                                   glyphs::Charset::kAscii));
}

}  // namespace
}  // namespace monitor_pair_test
