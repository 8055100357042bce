// The running daemon seen and steered from outside: `portbiosd status`,
// `stop`, `reset` and `--replace`, and a second start on a served socket,
// end to end against the real daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"

namespace daemon_commands_test {
namespace {

namespace wire = portbios::wire;
using Clock = std::chrono::steady_clock;

// An absolute path, so the lookup does not depend on PATH. The test that needs it skips itself
// when nothing executable is there.
constexpr const char* kJq = "/usr/bin/jq";

// A file that cannot be opened reads as an empty string, with no error raised. LockPid relies on
// this to tell that there is no lock file.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// lstat rather than stat, so a symbolic link counts as present even when its target is gone. A
// failure of lstat for whatever reason reads as absent.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The pid written in the socket's lock file, or nullopt when that file is absent or empty. stol
// stops at the first character after the digits, so a trailing newline does no harm, but text
// without a leading number would throw. A value here does not prove that the process lives: a
// killed daemon leaves its lock file behind.
std::optional<long> LockPid(const std::string& socket) {
    const std::string text = ReadFile(socket + ".lock");
    if (text.empty()) return std::nullopt;
    return std::stol(text);
}

// Whatever daemon a failed test leaves on the socket is stopped.
struct StopsWhatIsLeft {
    std::string socket;
    ~StopsWhatIsLeft() {
        // Runs on an early return from a failed ASSERT too, which is when a daemon would otherwise
        // outlive the test. The result is dropped, as the test's outcome is settled by then.
        // Declare this object after the TempDir, so that it is destroyed first and the socket's
        // folder still exists while the daemon is stopped.
        if (LockPid(socket)) static_cast<void>(rig::StopDaemonAt(socket));
    }
};

// Counts newlines, so a last line without one is left out: "a\nb" gives 1.
std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One life story on a single socket path. Each stage starts from what the one before left there,
// so the order of the blocks matters.
TEST(DaemonCommands, StartStatusSecondStartReplaceStopAndStaleState) {
    rig::TempDir dir;
    const std::string socket = dir.File("portbiosd.sock");
    StopsWhatIsLeft cleanup{socket};
    const std::string first_trace = dir.File("first.jsonl");
    const std::vector<std::string> first_args = {"--board", "channels=4", "--trace", first_trace};

    rig::PipedResult none = rig::RunPortbiosd(socket, {"status"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "portbiosd: no daemon serves " + socket + "\n");

    // The start command returns while the daemon goes on serving, and its lock file must already
    // hold the pid by then: it is read next without a wait.
    ASSERT_EQ(rig::RunPortbiosd(socket, first_args).exit_code, 0);
    const std::optional<long> first = LockPid(socket);
    ASSERT_TRUE(first);
    rig::PipedResult status = rig::RunPortbiosd(socket, {"status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(LineCount(status.out), 5u) << "a header and one row per port:\n" << status.out;
    EXPECT_EQ(status.out.rfind("PORT ", 0), 0u) << status.out;

    // The same start again is the daemon already running; another is refused.
    rig::PipedResult same = rig::RunPortbiosd(socket, first_args);
    EXPECT_EQ(same.exit_code, 0);
    EXPECT_EQ(same.err, "");
    // Each row differs from the first start in one respect: the board's channels, the trace left
    // out, or the trace's path. So the trace counts as part of the options compared, not just the
    // adapter.
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{"--board", "channels=8", "--trace", first_trace},
          std::vector<std::string>{"--board", "channels=4"},
          std::vector<std::string>{"--board", "channels=4", "--trace", dir.File("other.jsonl")}}) {
        rig::PipedResult refused = rig::RunPortbiosd(socket, other);
        EXPECT_EQ(refused.exit_code, 1) << other[1];
        EXPECT_EQ(refused.err, "portbiosd: the daemon of pid " + std::to_string(*first) +
                                   " already serves " + socket +
                                   " with other options; stop it (portbiosd stop) or start this "
                                   "one with --replace\n")
            << other[1];
    }
    // The refusals must not have disturbed the running daemon: the lock still names the same pid.
    EXPECT_EQ(LockPid(socket), first);

    // --replace: the first goes (its trace ends with its stop), this one serves.
    rig::PipedResult replaced = rig::RunPortbiosd(socket, {"--replace", "--board", "channels=2"});
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    const std::optional<long> second = LockPid(socket);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // Checked at once, without Eventually: --replace may return only after the old process has
    // gone.
    EXPECT_TRUE(rig::ProcessGone(static_cast<pid_t>(*first)));
    EXPECT_NE(ReadFile(first_trace).find(R"jq("type":"stop")jq"), std::string::npos);
    // The header and two ports make 3 lines where the first daemon gave 5, which shows that the
    // new options are in force.
    EXPECT_EQ(LineCount(rig::RunPortbiosd(socket, {"status"}).out), 3u);

    // stop waits until it has gone; a second stop finds none.
    rig::PipedResult stopped = rig::RunPortbiosd(socket, {"stop"});
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(stopped.out,
              "stopped portbiosd (pid " + std::to_string(*second) + ") on " + socket + "\n");
    EXPECT_TRUE(rig::ProcessGone(static_cast<pid_t>(*second)));
    EXPECT_FALSE(Exists(socket));
    EXPECT_FALSE(Exists(socket + ".lock"));
    rig::PipedResult again = rig::RunPortbiosd(socket, {"stop"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "portbiosd: no daemon serves " + socket + "\n");

    // A killed daemon leaves its socket and lock file: no command takes
    // them for a daemon, and the next start serves.
    ASSERT_EQ(rig::RunPortbiosd(socket, {}).exit_code, 0);
    const std::optional<long> killed = LockPid(socket);
    ASSERT_TRUE(killed);
    ASSERT_EQ(kill(static_cast<pid_t>(*killed), SIGKILL), 0);
    // kill only sends the signal. The commands below are to meet the leavings of a dead daemon,
    // not one still on its way out.
    rig::Eventually([&] { return rig::ProcessGone(static_cast<pid_t>(*killed)); });
    // Without the stale socket, the loop below would only repeat the case of a path where nothing
    // was ever started.
    ASSERT_TRUE(Exists(socket));
    for (const char* command : {"status", "stop", "reset"}) {
        rig::PipedResult stale = rig::RunPortbiosd(socket, {command});
        EXPECT_EQ(stale.exit_code, 1) << command;
        EXPECT_EQ(stale.err, "portbiosd: no daemon serves " + socket + "\n") << command;
    }
    ASSERT_EQ(rig::RunPortbiosd(socket, {}).exit_code, 0);
    // Asking for port 0 shows that the daemon started over the stale files really answers, beyond
    // having started.
    EXPECT_EQ(rig::RunPortbiosd(socket, {"status", "0"}).exit_code, 0);
    EXPECT_EQ(rig::RunPortbiosd(socket, {"stop"}).exit_code, 0);
}

// A daemon that is there but does not answer (stopped by a signal): each
// command gives up at its bound, saying so, with status 1.
TEST(DaemonCommands, CommandsToADaemonThatDoesNotAnswerSaySoAndFail) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    // SIGSTOP freezes the process without ending it: it still exists, but runs no code and so
    // cannot reply.
    ASSERT_EQ(kill(daemon.Pid(), SIGSTOP), 0);
    std::vector<std::future<rig::PipedResult>> asked;
    for (const char* command : {"status", "stop", "reset"}) {
        // The three commands wait side by side, so the test takes about one bound rather than
        // three. command is captured by value because the loop changes it. daemon may go by
        // reference: it is declared before the futures, whose destructors wait for their threads,
        // so it outlives them.
        asked.push_back(std::async(std::launch::async, [&daemon, command] {
            rig::RunOptions options;
            options.args = {command};
            options.socket_path = daemon.SocketPath();
            rig::PipedResult result;
            // Beyond the command's own bound on its wait.
            EXPECT_TRUE(
                rig::RunPiped(rig::DaemonPath(), "", options, result, 2 * rig::kWaitBoundMs));
            return result;
        }));
    }
    for (std::future<rig::PipedResult>& each : asked) {
        const rig::PipedResult result = each.get();
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find("did not answer"), std::string::npos) << result.err;
    }
    // A frozen process cannot act on a request to end, so it has to run again before the daemon is
    // cleaned up. The checks in the loop above are EXPECTs, so a failure there does not skip this
    // line.
    kill(daemon.Pid(), SIGCONT);
}

// `stop` returns once the daemon's process has gone, not once the daemon
// has answered or let its lock go: two daemons held at their very end, one
// let go while its stop waits, one never; that one's stop gives up at its
// bound, saying so, with status 1.
TEST(DaemonCommands, StopReturnsOnlyOnceTheProcessHasGone) {
    // The holds are declared before the daemons that are given their addresses, and so are
    // destroyed after them. Each daemon has its own, so that one can be released while the other
    // stays held.
    rig::EndHold let_go;
    rig::EndHold kept;
    rig::Daemon leaving({}, 0, &let_go);
    rig::Daemon staying({}, 0, &kept);
    ASSERT_TRUE(leaving.Ready()) << leaving.Log();
    ASSERT_TRUE(staying.Ready()) << staying.Log();
    // Starts the command in a thread of its own and returns at once. The thread keeps a reference
    // to the daemon, so the daemon must outlive the future.
    const auto stop = [](const rig::Daemon& daemon) {
        return std::async(std::launch::async, [&daemon] {
            rig::RunOptions options;
            options.args = {"stop"};
            options.socket_path = daemon.SocketPath();
            rig::PipedResult result;
            EXPECT_TRUE(
                rig::RunPiped(rig::DaemonPath(), "", options, result, 2 * rig::kWaitBoundMs));
            return result;
        });
    };
    // Both stops start together: the wait that has to run out in full already runs while the other
    // daemon is checked.
    std::future<rig::PipedResult> stopping = stop(leaving);
    std::future<rig::PipedResult> giving_up = stop(staying);

    // Waiting for the hold gives the check below its meaning. Before this point, an unfinished
    // stop could just mean that the daemon had not got far yet.
    ASSERT_TRUE(let_go.Reached()) << leaving.Log();
    EXPECT_FALSE(Exists(leaving.SocketPath() + ".lock")) << "its lock is let go";
    // A wait of zero seconds only polls: timeout means that the command has not returned yet.
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "stop returned while the daemon's process was there";
    let_go.Release();
    const rig::PipedResult stopped = stopping.get();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_TRUE(rig::ProcessGone(leaving.Pid()));

    ASSERT_TRUE(kept.Reached()) << staying.Log();
    // Blocks until the command gives up. The hold must stay closed until then: released earlier,
    // the daemon would end and the stop would succeed.
    const rig::PipedResult given_up = giving_up.get();
    EXPECT_EQ(given_up.exit_code, 1);
    EXPECT_EQ(given_up.err, "portbiosd: the daemon did not end within 10 s\n");
    EXPECT_FALSE(rig::ProcessGone(staying.Pid()));
    kept.Release();
    EXPECT_TRUE(leaving.Stop()) << leaving.Log();
    EXPECT_TRUE(staying.Stop()) << staying.Log();
}

// A port named twice, or in two ranges, is one port: shown and reset once.
TEST(DaemonCommands, APortNamedTwiceIsOnePort) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    // Taken argument by argument this would be ports 1, 0 and 1, four lines with the header;
    // merged it is three.
    const rig::PipedResult status = rig::RunPortbiosd(daemon.SocketPath(), {"status", "1", "0-1"});
    EXPECT_EQ(LineCount(status.out), 3u) << "a header and ports 1 and 0:\n" << status.out;
    const rig::PipedResult reset = rig::RunPortbiosd(daemon.SocketPath(), {"reset", "1", "1"});
    EXPECT_EQ(reset.out, "port 1 is back at its defaults\n");
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

TEST(DaemonCommands, BadCommandsSayWhatIsWrong) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    // Status 1 is for a well-formed request that the adapter cannot meet, 2 for a command line
    // that is wrong in itself. The default ports are 0 to 15, so the range 16-20 is reported by
    // its first port.
    const Case cases[] = {
        {{"status", "99"}, 1, "portbiosd: the adapter has no port 99\n"},
        // No port at all is the command line's fault, told before the daemon is asked.
        {{"status", "x"}, 2, "portbiosd: 'x' is no port number or range\n"},
        {{"reset", "16-20"}, 1, "portbiosd: the adapter has no port 16\n"},
        {{"status", "--bogus"},
         2,
         "portbiosd status: unknown argument '--bogus'\nTry 'portbiosd --help'.\n"},
        {{"stop", "3"}, 2, "portbiosd stop: unknown argument '3'\nTry 'portbiosd --help'.\n"},
        {{"reset", "--json"},
         2,
         "portbiosd reset: unknown argument '--json'\nTry 'portbiosd --help'.\n"},
    };
    for (const Case& c : cases) {
        rig::PipedResult result = rig::RunPortbiosd(daemon.SocketPath(), c.args);
        // The second argument labels the failure, so a row needs at least two arguments.
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args[1];
        EXPECT_EQ(result.err, c.err) << c.args[1];
        EXPECT_EQ(result.out, "") << c.args[1];
    }
    EXPECT_TRUE(daemon.Stop());
}

// A field of one port's status, as jq gives it from `status --json`.
std::string JqField(const std::string& socket, std::uint16_t port, const std::string& filter) {
    rig::PipedResult status = rig::RunPortbiosd(socket, {"status", "--json", std::to_string(port)});
    // Failures come back as text in place of the value. They match no expected value, so Shows
    // tries again, and the text ends up in its message if the time runs out.
    if (status.exit_code != 0) return "status failed: " + status.err;
    rig::RunOptions jq;
    // -r prints strings without their JSON quotes, so the expected values can be written bare.
    jq.args = {"-r", filter};
    rig::PipedResult value;
    if (!rig::RunPiped(kJq, status.out, jq, value) || value.exit_code != 0) {
        return "jq failed: " + value.err + " on " + status.out;
    }
    while (!value.out.empty() && value.out.back() == '\n') value.out.pop_back();
    return value.out;
}

// Waits, bounded, for the field to read `expected` (a character crosses
// the simulated cable in its own time).
testing::AssertionResult Shows(const std::string& socket, std::uint16_t port,
                               const std::string& filter, const std::string& expected) {
    std::string seen;
    // Each try runs the status command and jq afresh. The value is kept outside the lambda so that
    // the last one seen can be reported.
    if (rig::Eventually([&] { return (seen = JqField(socket, port, filter)) == expected; })) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "port " << port << " " << filter << " is \"" << seen
                                       << "\", not \"" << expected << "\"";
}

// The registers of one call, with port going into DX. AH, the high byte of ax, picks the function
// and AL often carries its argument: 0x0141 is function 01 with the character 0x41, 'A'. The rows
// fill the fields by position, so their order matters.
struct Call {
    std::uint16_t ax;
    std::uint16_t bx;
    std::uint16_t cx;
    std::uint16_t port;
};

TEST(DaemonCommands, StatusShowsWhatTheProgramsSetAndResetUndoesIt) {
    if (access(kJq, X_OK) != 0) GTEST_SKIP() << "needs jq";
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const std::string& socket = daemon.SocketPath();
    // Kept as the picture of an untouched adapter; the end of the test compares against it. The
    // JSON has one line per port and no header, hence 16.
    rig::PipedResult fresh = rig::RunPortbiosd(socket, {"status", "--json"});
    ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
    EXPECT_EQ(LineCount(fresh.out), 16u);

    // port may differ from the ports in calls: several rows act on port 0 and look at port 1, the
    // other end of its cable.
    struct Case {
        const char* name;
        std::vector<Call> calls;
        std::uint16_t port;  // whose status is read
        const char* filter;
        const char* expected;
    };
    // The raw strings need a delimiter of their own, as many filters contain )" themselves. The
    // registers pack two values each. In the line settings, BX 0x0201 is parity 2 (even) and
    // stop-bit code 1 (2 bits), and CX 0x0208 is data-bit code 2 (7 bits) and rate index 8
    // (19200). In flow control, CX 0x1412 is XOFF 0x14 (20) above XON 0x12 (18). The time-out's AL
    // counts in 10 ms: 0x32 is 50, so 500 ms.
    const Case cases[] = {
        {"wiring", {}, 0, R"jq("\(.wiring) \(.peer) \(.fault)")jq", "cable 1 "},
        {"a loopback plug", {}, 9, ".wiring", "loopback"},
        {"line settings (0x04)",
         {{0x0400, 0x0201, 0x0208, 0}},
         0,
         R"jq(.line | "\(.rate) \(.data_bits) \(.parity) \(.stop_bits)")jq",
         "19200 7 even 2"},
        {"a held break (0x04 AL 1)", {{0x0401, 0, 0x0307, 0}}, 0, ".break", "true"},
        {"DTR and RTS dropped (0x05)",
         {{0x0501, 0, 0, 0}},
         0,
         R"jq(.signals | "\(.dtr) \(.rts)")jq",
         "false false"},
        {"and the cable's far end sees them go",
         {{0x0501, 0, 0, 0}},
         1,
         R"jq(.signals | "\(.cts) \(.dsr) \(.dcd) \(.ri)")jq",
         "false false false false"},
        {"flow control (0x1E)",
         {{0x1E00, 0x0312, 0x1412, 0}},
         0,
         R"jq(.flow | "\(.software) \(.hardware) \(.xon) \(.xoff)")jq",
         "both rts+cts 18 20"},
        {"transmit paused (0x17)",
         {{0x1700, 0, 0, 0}},
         0,
         R"jq("\(.transmit_paused) \(.flow.transmit_held_by)")jq",
         "true pause"},
        {"receive paused (0x18)",
         {{0x1800, 0, 0, 0}},
         0,
         R"jq("\(.receive_paused) \(.flow.holding_peer_off)")jq",
         "true true"},
        {"held by the peer's XOFF",
         {{0x1E00, 0x0100, 0, 0}, {0x0113, 0, 0, 1}},
         0,
         ".flow.transmit_held_by",
         "XOFF"},
        {"water marks (0x1C)",
         {{0x1C00, 100, 0, 0}, {0x1C01, 200, 0, 0}, {0x1C02, 300, 0, 0}},
         0,
         R"jq(.marks | "\(.transmit_low) \(.receive_low) \(.receive_high)")jq",
         "100 200 300"},
        {"a character queued behind a pause",
         {{0x1700, 0, 0, 0}, {0x0141, 0, 0, 0}},
         0,
         R"jq("\(.transmit.count)/\(.transmit.capacity)")jq",
         "1/4096"},
        {"a character sent",
         {{0x0141, 0, 0, 0}},
         0,
         R"jq("\(.transmit.count) \(.counters.sent)")jq",
         "0 1"},
        {"and received at the far end",
         {{0x0141, 0, 0, 0}},
         1,
         R"jq("\(.receive.count) \(.counters.received)")jq",
         "1 1"},
        {"a parity error latched and counted",
         {{0x0400, 0x0200, 0x0307, 0}, {0x0400, 0x0100, 0x0307, 1}, {0x0141, 0, 0, 0}},
         1,
         R"jq("\(.errors.parity) \(.counters.parity_errors)")jq",
         "true 1"},
        {"a break received",
         {{0x0700, 0, 0, 0}},
         1,
         R"jq("\(.errors.break) \(.counters.breaks_received)")jq",
         "true 1"},
        {"loopback (0x20)", {{0x2001, 0, 0, 0}}, 0, ".loopback", "true"},
        {"receive time-out (0x21)", {{0x2132, 0, 0, 0}}, 0, ".receive_timeout_ms", "500"},
        {"event mask and reporting (0x1F, 0x22)",
         {{0x1F0F, 0, 0, 0}, {0x2201, 0, 0, 0}},
         0,
         R"jq("\(.event_mask) \(.event_reporting)")jq",
         "15 true"},
        {"an event noted in the word",
         {{0x1F08, 0, 0, 1}, {0x2201, 0, 0, 1}, {0x0141, 0, 0, 0}},
         1,
         ".event_word",
         "8"},
        {"transmit XON/XOFF alone (0x1E)",
         {{0x1E00, 0x0100, 0, 0}},
         0,
         ".flow.software",
         "transmit"},
        {"receive XON/XOFF alone (0x1E)", {{0x1E00, 0x0200, 0, 0}}, 0, ".flow.software", "receive"},
    };
    rig::PortBiosClient client(socket);
    ASSERT_TRUE(client.Connected());
    for (const Case& c : cases) {
        // Puts settings, latched errors and counters back before each row. Without it, the rows
        // that expect exactly one character sent or received would also count those of earlier
        // rows.
        rig::PipedResult reset = rig::RunPortbiosd(socket, {"reset"});
        ASSERT_EQ(reset.exit_code, 0) << reset.err;
        EXPECT_EQ(reset.out, "every port is back at its defaults\n");
        for (const Call& call : c.calls) {
            wire::CpuRegisters regs;
            regs.ax = call.ax;
            regs.bx = call.bx;
            regs.cx = call.cx;
            regs.dx = call.port;
            std::optional<wire::CpuRegisters> out = client.Call(regs);
            ASSERT_TRUE(out) << c.name;
            // AH 0xFF is a refused call. Checking it here names the call at fault, where the
            // status alone would only show a wrong value.
            EXPECT_NE(out->ax >> 8, 0xFF) << c.name << ": call AX " << std::hex << call.ax;
        }
        EXPECT_TRUE(Shows(socket, c.port, c.filter, c.expected)) << c.name;
    }

    // Looking changes nothing: the parity error status showed (twice now)
    // is still latched for the program that asks for it (0x03).
    ASSERT_EQ(rig::RunPortbiosd(socket, {"reset"}).exit_code, 0);
    // The index counts from 0 and means the parity error row. A row inserted above that one shifts
    // it, and this number must follow.
    for (const Call& call : cases[14].calls) {
        ASSERT_TRUE(client.Call(
            wire::CpuRegisters{.ax = call.ax, .bx = call.bx, .cx = call.cx, .dx = call.port}));
    }
    ASSERT_TRUE(Shows(socket, 1, ".errors.parity", "true"));
    ASSERT_TRUE(Shows(socket, 1, ".errors.parity", "true"));
    std::optional<wire::CpuRegisters> line = client.Call(wire::CpuRegisters{.ax = 0x0300, .dx = 1});
    ASSERT_TRUE(line);
    // AH is the high byte of AX, so 0x0400 is bit 2 of AH.
    EXPECT_NE(line->ax & 0x0400, 0) << "the parity bit of AH";

    // reset of one port leaves the others; reset of all gives the fresh adapter.
    rig::PipedResult one = rig::RunPortbiosd(socket, {"reset", "1"});
    EXPECT_EQ(one.out, "port 1 is back at its defaults\n");
    EXPECT_TRUE(Shows(socket, 1, ".errors.parity", "false"));
    ASSERT_TRUE(client.Call(wire::CpuRegisters{.ax = 0x2001, .dx = 5}));
    ASSERT_TRUE(Shows(socket, 5, ".loopback", "true"));
    // Port 5 is the upper end of the range, so this also shows that a range includes its last
    // port.
    ASSERT_EQ(rig::RunPortbiosd(socket, {"reset", "4-5"}).exit_code, 0);
    EXPECT_TRUE(Shows(socket, 5, ".loopback", "false"));
    ASSERT_EQ(rig::RunPortbiosd(socket, {"reset"}).exit_code, 0);
    // Compares the whole text for all 16 ports, so a setting, latch or counter left over from the
    // rows above on one of them would show.
    EXPECT_EQ(rig::RunPortbiosd(socket, {"status", "--json"}).out, fresh.out);
    EXPECT_TRUE(daemon.Stop());
}

}  // namespace
}  // namespace daemon_commands_test
