// The monitor against the real daemon: its subscription sees a program's
// modem lines on both ends of a cable and its bytes, and --plain prints them
// one line each, as it does when its output is no terminal; colour as the
// user asks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/connection.h"
#include "monitor/plain.h"
#include "portbios/status/feed.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/pty_pair.h"
#include "tests/support/text.h"

namespace monitor_daemon_test {
namespace {

namespace feed = portbios::feed;
using portbios::monitor::FeedConnection;

// Reads the feed, bounded, until `done` holds for what came so far.
template <typename Done>
testing::AssertionResult ReadUntil(FeedConnection& connection, std::vector<feed::Message>& got,
                                   Done done) {
    // The condition is tested before the clock and before any read, so messages already in hand
    // can satisfy it at once. `got` is never cleared here: a caller that passes the same vector
    // again has its condition run over the old messages too.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
    while (!done(got)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return testing::AssertionFailure() << "the feed did not bring it";
        }
        pollfd entry{connection.fd(), POLLIN, 0};
        // At most 100 ms, so that a silent feed still gets back to the deadline check. The result
        // does not matter, as the connection is read either way.
        poll(&entry, 1, 100);
        std::string error;
        if (connection.ReadAvailable(got, error) == FeedConnection::Read::Ended) {
            return testing::AssertionFailure() << error;
        }
    }
    return testing::AssertionSuccess();
}

// A later row of the port replaces an earlier one, so the result is the newest state, or null when
// the port has had no row yet. The pointer leads into `got` and holds only until more messages are
// read into it.
const feed::Row* LastRow(const std::vector<feed::Message>& got, std::uint16_t port) {
    const feed::Row* last = nullptr;
    for (const auto& message : got) {
        if (const auto* row = std::get_if<feed::Row>(&message); row && row->status.port == port) {
            last = row;
        }
    }
    return last;
}

TEST(MonitorDaemon, LampsFollowTheModemLinesAndTheBytesShowAsTraffic) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    std::string error;
    auto connection = FeedConnection::Open(daemon.SocketPath(), {}, error);
    ASSERT_TRUE(connection) << error;
    std::vector<feed::Message> got;
    // An empty word list subscribes to the whole adapter. Port 15's row is waited for so that the
    // first picture is in before any line changes.
    ASSERT_TRUE(
        ReadUntil(*connection, got, [](const auto& g) { return LastRow(g, 15) != nullptr; }));

    rig::PortBiosClient client(daemon.SocketPath());
    portbios::wire::CpuRegisters regs;
    regs.ax = 0x0501;  // modem control, write: DTR and RTS off on port 0
    regs.bx = 0x00;
    regs.dx = 0;
    ASSERT_TRUE(client.Call(regs));
    // The cable carries port 0's DTR to port 1's DSR and its RTS to port 1's CTS. The two ports
    // have separate rows, so both newest rows must show the change before the wait ends.
    ASSERT_TRUE(ReadUntil(*connection, got, [](const auto& g) {
        const feed::Row* zero = LastRow(g, 0);
        const feed::Row* one = LastRow(g, 1);
        return zero && !zero->status.outputs.dtr && one && !one->status.inputs.dsr &&
               !one->status.inputs.cts;
    }));
    // AX and DX still hold the modem control write for port 0; only the two output bits change.
    regs.bx = 0x03;  // and on again
    ASSERT_TRUE(client.Call(regs));
    // The function number sits in the high byte and the character in the low one: 0x0100 | 0x5A is
    // 0x015A.
    regs.ax = 0x0100 | 'Z';  // send a character
    ASSERT_TRUE(client.Call(regs));
    // Rows are states, so only the newest counts, but traffic is something that happened: a match
    // anywhere in what was gathered is enough. Since the earlier messages are still there, the row
    // check is what proves the lines came back.
    ASSERT_TRUE(ReadUntil(*connection, got, [](const auto& g) {
        const feed::Row* one = LastRow(g, 1);
        bool traffic = false;
        for (const auto& m : g) {
            if (const auto* t = std::get_if<feed::Traffic>(&m)) {
                traffic |= t->port == 0 && t->bytes == std::vector<std::uint8_t>{'Z'} &&
                           t->direction == feed::Direction::Transmit;
            }
        }
        return traffic && one && one->status.inputs.dsr && one->status.inputs.cts &&
               one->status.inputs.dcd;
    }));
    // No wait of its own: the event is looked for among the messages that the waits above
    // gathered.
    bool lines_event = false;
    for (const auto& m : got) {
        if (const auto* e = std::get_if<feed::Event>(&m))
            lines_event |= e->kind == "lines" && e->port == 0;
    }
    EXPECT_TRUE(lines_event);

    // A word that names no port is refused with the reason.
    EXPECT_FALSE(FeedConnection::Open(daemon.SocketPath(), {"99"}, error));
    // Open leaves the reason for the refusal in `error`, which was empty of use until now because
    // the first connection succeeded.
    EXPECT_EQ(error, "the adapter has no port 99");
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Eight monitors are taken and a ninth is told why not; a block larger than
// one frame of the feed reaches them whole.
TEST(MonitorDaemon, ANinthMonitorIsRefusedAndABlockLargerThanAFrameArrives) {
    // The buffer must take the 30000 bytes in one call, or the check of AX below would see a
    // smaller count.
    rig::Daemon daemon({"--channel", "transmit_buffer=32768"});
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    std::string error;
    // Holding the connections here keeps all eight open at the moment the ninth asks.
    std::vector<FeedConnection> monitors;
    for (int i = 0; i < 8; ++i) {
        auto connection = FeedConnection::Open(daemon.SocketPath(), {"0"}, error);
        ASSERT_TRUE(connection) << i << ": " << error;
        monitors.push_back(std::move(*connection));
    }
    EXPECT_FALSE(FeedConnection::Open(daemon.SocketPath(), {}, error));
    EXPECT_NE(error.find("monitor"), std::string::npos) << error;

    // The call names its buffer as ES:BX. 0x20000 >> 4 gives segment 0x2000, and with BX 0 that is
    // linear 0x20000 again, where the window below places the block.
    constexpr std::uint32_t kBuffer = 0x20000;
    std::vector<std::uint8_t> block(30000);
    // Taken modulo 256 the values run 0, 7, 14 and so on, and repeat only after 256 bytes, so most
    // losses and swaps of pieces would show in the comparison.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    portbios::wire::CallRequest call;
    call.program = "bigblock";
    call.regs = {.ax = 0x0E00, .bx = 0, .cx = static_cast<std::uint16_t>(block.size()), .dx = 0};
    call.regs.es = static_cast<std::uint16_t>(kBuffer >> 4);
    call.windows = {{.linear = kBuffer, .bytes = block}};
    rig::PortBiosClient client(daemon.SocketPath());
    const auto reply = client.Call(call);
    ASSERT_TRUE(reply);
    // AX brings back how many bytes were queued; a partial write would make the wait below
    // pointless.
    ASSERT_EQ(reply->regs.ax, block.size());
    std::vector<feed::Message> got;
    std::vector<std::uint8_t> arrived;
    // The block may come as several traffic messages, joined here in the order they arrived. The
    // condition runs over all messages each time, so the collection starts empty on every check.
    // Waiting for at least the full size and comparing afterwards lets surplus bytes fail the test
    // instead of the wait.
    EXPECT_TRUE(ReadUntil(monitors.back(), got, [&](const auto& g) {
        arrived.clear();
        for (const auto& m : g) {
            if (const auto* t = std::get_if<feed::Traffic>(&m); t && t->program == "bigblock") {
                arrived.insert(arrived.end(), t->bytes.begin(), t->bytes.end());
            }
        }
        return arrived.size() >= block.size();
    }));
    EXPECT_EQ(arrived, block);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// What the line brings shows before any program reads it: the cable
// partner's bytes light RD and come as the line's traffic, whole and once.
TEST(MonitorDaemon, BytesArrivingFromTheLineShowBeforeAnyProgramReadsThem) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    std::string error;
    auto connection = FeedConnection::Open(daemon.SocketPath(), {"5"}, error);
    ASSERT_TRUE(connection) << error;
    std::vector<feed::Message> got;
    // Port 5's first row shows that the subscription is in place before its partner sends
    // anything.
    ASSERT_TRUE(ReadUntil(*connection, got, [](const auto& g) { return LastRow(g, 5); }));
    rig::PortBiosClient client(daemon.SocketPath());
    const std::string sent = "hello, line";
    for (char c : sent) {
        portbios::wire::CpuRegisters regs;
        // Without the cast to unsigned char, a character above 0x7F could be sign-extended and
        // overwrite the function number in the high byte.
        regs.ax = static_cast<std::uint16_t>(0x0100 | static_cast<unsigned char>(c));
        regs.dx = 4;  // port 5's cable partner
        ASSERT_TRUE(client.Call(regs));
    }
    // The program name "line" tells bytes brought by the cable from those a program takes out of
    // the buffer, which are received traffic on port 5 as well. Equality, not a search, makes a
    // byte reported twice fail.
    const auto arrived = [&sent](const std::vector<feed::Message>& g) {
        std::string bytes;
        for (const auto& m : g) {
            if (const auto* t = std::get_if<feed::Traffic>(&m)) {
                if (t->port == 5 && t->direction == feed::Direction::Receive &&
                    t->program == "line") {
                    bytes.append(t->bytes.begin(), t->bytes.end());
                }
            }
        }
        return bytes == sent;
    };
    // Remembered across checks, because the lamp may be out again in the newest row by the time
    // the last byte has come. Once it is set, port 5 has had a row, so `five` cannot be null in
    // the return below.
    bool lit = false;
    ASSERT_TRUE(ReadUntil(*connection, got, [&](const auto& g) {
        const feed::Row* five = LastRow(g, 5);
        lit |= five != nullptr && five->receive_active;
        return lit && arrived(g) && five->status.receive_count == sent.size();
    }));
    // Read by a program now: its read is its own traffic, the line brings
    // nothing more.
    portbios::wire::CpuRegisters regs;
    // Function 02 takes one character out of the receive buffer.
    regs.ax = 0x0200;
    regs.dx = 5;
    ASSERT_TRUE(client.Call(regs));
    // The eleven characters sent leave ten waiting after the read, and the row must say so.
    ASSERT_TRUE(ReadUntil(*connection, got, [](const auto& g) {
        const feed::Row* five = LastRow(g, 5);
        return five != nullptr &&
               five->status.receive_count + 1 == std::string("hello, line").size();
    }));
    // Had the read been reported as the line's traffic too, the text would now be "hello, lineh"
    // and no longer match.
    EXPECT_TRUE(arrived(got));
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// The monitor with `args`, its output on a pipe, while a program sends
// ESC on port 2 and on port 4: what it wrote once a line about port 2's
// byte came, or the bound passed.
std::string PlainOutput(const rig::Daemon& daemon, const std::vector<std::string>& args) {
    const std::string monitor = rig::ProgramPath("portbios-monitor");
    int out[2] = {-1, -1};
    // Close-on-exec keeps the reading end out of the monitor, which is given only the writing end
    // as its output.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    rig::RunOptions options = daemon.ProgramOptions();
    options.args = args;
    std::string error;
    const auto pid = rig::Spawn({.path = monitor,
                                 .args = options.args,
                                 .env = rig::ProgramEnvironment(options),
                                 .stdin_fd = -1,
                                 .stdout_fd = out[1],
                                 .stderr_fd = -1,
                                 .controlling_tty_fd = -1},
                                error);
    // The monitor has its own copy of the writing end. While this one stayed open, the pipe would
    // never report its end, even with the monitor gone.
    close(out[1]);
    EXPECT_TRUE(pid) << error;
    if (!pid) return {};
    rig::PortBiosClient client(daemon.SocketPath());
    std::string text;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
    // The bytes are sent anew on each turn, since the monitor may not have subscribed yet when the
    // first ones go out. The text can therefore hold more than one line for the same port.
    while (text.find(" port 2 td ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        portbios::wire::CpuRegisters regs;
        regs.ax = 0x0100 | 0x1B;  // an escape: never raw on the terminal
        regs.dx = 2;
        EXPECT_TRUE(client.Call(regs));
        regs.dx = 4;  // not watched
        EXPECT_TRUE(client.Call(regs));
        pollfd entry{out[0], POLLIN, 0};
        // The wait of up to 200 ms also paces the sending, and it ends early when output comes.
        if (poll(&entry, 1, 200) > 0) {
            char buffer[4096];
            const ssize_t count = read(out[0], buffer, sizeof buffer);
            if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    // The monitor is stopped while its pipe can still be read, so it never writes into a closed
    // one.
    rig::StopChild(*pid);
    close(out[0]);
    return text;
}

TEST(MonitorDaemon, PlainModePrintsATimestampedLinePerBlock) {
    if (access(rig::ProgramPath("portbios-monitor").c_str(), X_OK) != 0) {
        GTEST_SKIP() << "portbios-monitor was not built";
    }
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const std::string text = PlainOutput(daemon, {"--ascii", "--plain", "2"});
    const std::size_t at = text.find(" port 2 td ");
    ASSERT_NE(at, std::string::npos) << text;
    // Only the first line is compared, as repeated sends may have added others.
    const std::string line = text.substr(0, text.find('\n'));
    // "2025-01-31T09:30:12.345Z port 2 td rig 1 byte: 1B  |?|"
    EXPECT_EQ(line.size() > 24 ? line.substr(23) : line, "Z port 2 td rig 1 byte: 1B  |?|") << text;
    // The byte shows as 1B in hex and as a question mark in the text column; the raw escape must
    // not reach the output.
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
    EXPECT_EQ(text.find("port 4"), std::string::npos);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Not on a terminal, the monitor writes the plain lines, never curses.
TEST(MonitorDaemon, OutputThatIsNoTerminalGetsThePlainLines) {
    if (access(rig::ProgramPath("portbios-monitor").c_str(), X_OK) != 0) {
        GTEST_SKIP() << "portbios-monitor was not built";
    }
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    // Without a port argument port 4 is watched as well, so the line is searched for anywhere and
    // not taken as the first.
    const std::string text = PlainOutput(daemon, {"--ascii"});
    EXPECT_NE(text.find("Z port 2 td rig 1 byte: 1B  |?|\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << "curses on a pipe";
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// The plain lines outlive their daemon too: the monitor says it waits, and
// the next daemon's traffic follows.
TEST(MonitorDaemon, PlainLinesGoOnWithTheNextDaemon) {
    const std::string monitor = rig::ProgramPath("portbios-monitor");
    if (access(monitor.c_str(), X_OK) != 0) GTEST_SKIP() << "portbios-monitor was not built";
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const std::string socket = daemon.SocketPath();
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // The reads in `collect` go on until nothing is left; on a blocking pipe the last one would
    // hang.
    ASSERT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
    rig::RunOptions options = daemon.ProgramOptions();
    std::string error;
    const auto pid = rig::Spawn({.path = monitor,
                                 .args = {"--plain", "2"},
                                 .env = rig::ProgramEnvironment(options),
                                 .stdin_fd = -1,
                                 .stdout_fd = out[1],
                                 .stderr_fd = err[1],
                                 .controlling_tty_fd = -1},
                                error);
    close(out[1]);
    close(err[1]);
    ASSERT_TRUE(pid) << error;
    // Declared after the daemon, so it is destroyed before it, also when an assertion leaves the
    // test early. The monitor stops before its pipes close. The second daemon is started by a
    // command and has no owner here, so whichever daemon still answers on the socket is stopped
    // too.
    struct Ends {
        pid_t pid;
        int out;
        int err;
        std::string socket;
        ~Ends() {
            rig::StopChild(pid);
            close(out);
            close(err);
            if (rig::DaemonPidAt(socket)) static_cast<void>(rig::StopDaemonAt(socket));
        }
    } ends{*pid, out[0], err[0], socket};
    std::string said;
    std::string lines;
    // Both pipes are emptied each time, so neither can fill up and block the monitor while the
    // test looks at the other. A read that returns 0 or fails ends its loop.
    const auto collect = [&] {
        char buffer[4096];
        for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
            lines.append(buffer, static_cast<std::size_t>(n));
        }
    };
    // The monitor is watching once port 2's traffic shows (a byte sent
    // before it subscribed shows nowhere: one is sent each time).
    const auto traffic_shows = [&] {
        // Without this, a line left from the first daemon would satisfy the second call at once.
        lines.clear();
        return rig::Eventually([&] {
            // A client is made for each try and its answer ignored: what counts is the line the
            // monitor prints.
            rig::PortBiosClient client(socket);
            portbios::wire::CpuRegisters regs;
            regs.ax = 0x0141;
            regs.dx = 2;
            static_cast<void>(client.Call(regs));
            collect();
            return lines.find(" port 2 td ") != std::string::npos;
        });
    };
    ASSERT_TRUE(traffic_shows()) << lines;
    // From here on the socket has no daemon, while the monitor goes on running.
    ASSERT_TRUE(daemon.Stop()) << daemon.Log();
    EXPECT_TRUE(rig::Eventually([&] {
        collect();
        return said.find(": daemon gone, waiting\n") != std::string::npos;
    })) << said;
    // With no command words the program starts a daemon, here on the same socket, so the monitor
    // can find it without being started again.
    ASSERT_EQ(rig::RunPortbiosd(socket, {}).exit_code, 0);
    EXPECT_TRUE(rig::Eventually([&] {
        collect();
        return said.find("a daemon serves the socket again\n") != std::string::npos;
    })) << said;
    // Fresh bytes are sent until one shows, so the monitor need not have subscribed at the moment
    // it reported the new daemon.
    EXPECT_TRUE(traffic_shows()) << lines;
}

// On a terminal with colours, the lit lamps are green unless NO_COLOR or
// --color=never says otherwise; --color=always wins over NO_COLOR.
TEST(MonitorDaemon, ColourFollowsNoColorAndTheColorOption) {
    const std::string monitor = rig::ProgramPath("portbios-monitor");
    if (access(monitor.c_str(), X_OK) != 0) GTEST_SKIP() << "portbios-monitor was not built";
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    struct Row {
        std::vector<std::string> args;
        const char* no_color;  // null: unset
        bool coloured;
    };
    // An empty NO_COLOR counts as not set, as the second row expects. The option is given both
    // joined with '=' and as two words, and auto leaves the decision to NO_COLOR.
    const Row rows[] = {
        {{}, nullptr, true},
        {{}, "", true},
        {{}, "1", false},
        {{"--color=never"}, nullptr, false},
        {{"--color", "always"}, "1", true},
        {{"--color=auto"}, "1", false},
    };
    // The sequence that sets a green foreground. It depends on the terminal type, which is why
    // TERM is set for each run below.
    constexpr std::string_view kGreen = "\x1b[32m";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.no_color == nullptr ? "unset" : row.no_color) + " " +
                     (row.args.empty() ? "" : row.args[0]));
        rig::PtyPair terminal(rig::TerminalPty(25, 80));
        ASSERT_TRUE(terminal.ok()) << terminal.error();
        rig::RunOptions options = daemon.ProgramOptions();
        options.env.emplace_back("TERM", "xterm-256color");
        if (row.no_color != nullptr) options.env.emplace_back("NO_COLOR", row.no_color);
        std::string error;
        // All three standard streams are the terminal, so the monitor draws its screen and does
        // not fall back to plain lines.
        const auto pid = rig::Spawn({.path = monitor,
                                     .args = row.args,
                                     .env = rig::ProgramEnvironment(options),
                                     .stdin_fd = terminal.slave(),
                                     .stdout_fd = terminal.slave(),
                                     .stderr_fd = terminal.slave(),
                                     .controlling_tty_fd = terminal.slave()},
                                    error);
        ASSERT_TRUE(pid) << error;
        // The first picture is whole once port 15's row is on it.
        std::string screen;
        // The zero timeout drains what has arrived and leaves the waiting to Eventually. `screen`
        // grows from try to try, so a row split between two reads is still found.
        const bool drawn = rig::Eventually([&] {
            pollfd entry{terminal.master(), POLLIN, 0};
            while (poll(&entry, 1, 0) > 0) {
                char chunk[4096];
                const ssize_t got = read(terminal.master(), chunk, sizeof chunk);
                if (got <= 0) break;
                screen.append(chunk, static_cast<std::size_t>(got));
            }
            return screen.find("15 ") != std::string::npos;
        });
        // Stopped before the assertion, so a picture that never came leaves no monitor running.
        rig::StopChild(*pid);
        ASSERT_TRUE(drawn) << rig::Printable(screen);
        // Compared as two truth values: green where none is wanted fails just as its absence does
        // where it is.
        EXPECT_EQ(screen.find(kGreen) != std::string::npos, row.coloured);
    }
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Counts line ends, so a last line without one would not be included.
std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The largest adapter the configuration takes is seen whole: its status
// table and JSON, and every row in a monitor's first message, all far larger
// than one frame.
TEST(MonitorDaemon, TheLargestAdapterIsSeenWholeByStatusAndTheMonitor) {
    // The ports are numbered 0 to 4094. The table therefore has 4096 lines with its header, and
    // the JSON, which has no header, 4095.
    constexpr std::uint16_t kPorts = 4095;
    rig::Daemon daemon({"--board", "channels=" + std::to_string(kPorts)});
    ASSERT_TRUE(daemon.Ready());
    const rig::PipedResult table = rig::RunPortbiosd(daemon.SocketPath(), {"status"});
    EXPECT_EQ(table.exit_code, 0) << table.err;
    EXPECT_EQ(LineCount(table.out), kPorts + 1u) << "a header and one row per port";
    const rig::PipedResult json = rig::RunPortbiosd(daemon.SocketPath(), {"status", "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(LineCount(json.out), kPorts);
    EXPECT_NE(json.out.find("\"port\":4094"), std::string::npos);

    std::string error;
    auto connection = FeedConnection::Open(daemon.SocketPath(), {}, error);
    ASSERT_TRUE(connection) << error;
    std::vector<feed::Message> got;
    // The first and the last port must both have a row, which a picture cut off at one frame could
    // not give.
    ASSERT_TRUE(ReadUntil(*connection, got, [](const auto& g) {
        return LastRow(g, 0) != nullptr && LastRow(g, kPorts - 1) != nullptr;
    }));
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// A block as large as the transmit buffer takes comes to the monitor whole,
// as one line longer than a frame holds.
TEST(MonitorDaemon, ABlockLargerThanAFrameComesWhole) {
    // The count travels in the 16-bit CX, so 65535 is the most one call can name; the 60000 bytes
    // below fit both it and the buffer.
    rig::Daemon daemon({"--channel", "transmit_buffer=65535"});
    ASSERT_TRUE(daemon.Ready());
    std::string error;
    auto connection = FeedConnection::Open(daemon.SocketPath(), {"0"}, error);
    ASSERT_TRUE(connection) << error;
    std::vector<feed::Message> got;
    ASSERT_TRUE(ReadUntil(*connection, got, [](const auto& g) { return LastRow(g, 0); }));

    constexpr std::uint16_t kBlockBytes = 60000;
    // Segment 0x1000 times 16 plus offset 0 gives this linear address, so ES and BX in the call
    // must change along with it.
    constexpr std::uint32_t kBuffer = 0x10000;  // 1000:0000
    portbios::wire::CallRequest write;
    write.program = "rig";
    write.regs = {.ax = 0x0E00, .bx = 0x0000, .cx = kBlockBytes, .dx = 0, .es = 0x1000};
    std::vector<std::uint8_t> block(kBlockBytes);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    write.windows = {{.linear = kBuffer, .bytes = block}};
    rig::PortBiosClient client(daemon.SocketPath());
    const std::optional<portbios::wire::CallReply> reply = client.Call(write);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->regs.ax, kBlockBytes) << "the whole block was queued";
    // Unlike the test that joins pieces, this one wants a single traffic message equal to the
    // whole block; the same bytes spread over several messages would run into the deadline.
    ASSERT_TRUE(ReadUntil(*connection, got, [&block](const auto& g) {
        for (const auto& m : g) {
            if (const auto* t = std::get_if<feed::Traffic>(&m); t && t->bytes == block) return true;
        }
        return false;
    }));
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace monitor_daemon_test
