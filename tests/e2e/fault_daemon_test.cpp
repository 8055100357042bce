// The port BIOS failing under the programs: killed in the middle of a call,
// gone and started anew between runs, and the terminal closed under a
// running program. (A stand-in that answers wrongly or not at all, and a
// daemon started over a dead one's socket, are daemon_link_test and
// daemon_server_test.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/dialogue.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace fault_daemon_test {
namespace {

namespace wire = portbios::wire;
using Clock = std::chrono::steady_clock;

std::optional<wire::CpuRegisters> Call(const std::string& socket, std::uint16_t ax,
                                       std::uint16_t dx = 0) {
    rig::PortBiosClient client(socket);
    wire::CpuRegisters regs;
    regs.ax = ax;
    regs.dx = dx;
    return client.Call(regs);
}

// svc02 waits in its receive for the port's time-out, set here to its
// longest (2.55 s): the daemon is killed while the call is under way.
TEST(FaultDaemon, KilledInTheMiddleOfACallTheProgramSaysSoInOneLineAndPrintsNoReturn) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    const int idle_sockets = rig::OpenSockets(daemon.Pid());
    ASSERT_TRUE(Call(daemon.SocketPath(), 0x21FF));
    // The daemon lets the setting call's connection go in its own time.
    ASSERT_TRUE(rig::WaitForSockets(daemon.Pid(), idle_sockets));

    rig::RunOptions options = daemon.ProgramOptions();
    options.separate_stderr = true;
    rig::Dialogue run("svc02", options);
    ASSERT_TRUE(run.Answer("Enter DX : ", "0<enter>"));
    ASSERT_TRUE(run.Answer("H)ex : ", "h"));
    ASSERT_TRUE(run.Answer("Enter # bytes : ", "1<enter>"));
    // The program connects for its first call, so once the daemon holds its
    // connection the call is on its way or waiting, however far the daemon
    // has got with it: each of these must read the same to the program.
    ASSERT_TRUE(rig::WaitForSockets(daemon.Pid(), idle_sockets + 1));
    ASSERT_EQ(kill(daemon.Pid(), SIGKILL), 0);

    ASSERT_TRUE(run.WaitExit());
    EXPECT_NE(run.ExitCode().value_or(0), 0);
    const std::string said = run.Stderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << rig::Printable(said);
    EXPECT_NE(said.find("in the middle of a call"), std::string::npos) << rig::Printable(said);
    EXPECT_EQ(run.Output().find("AH : "), std::string::npos) << rig::Printable(run.Output());
}

// A daemon a program started goes (killed, or ended cleanly); the next
// program starts a new one over whatever the old one left behind.
TEST(FaultDaemon, TheNextProgramFindsANewDaemonWhenTheOldOneHasGone) {
    for (int signal : {SIGKILL, SIGTERM}) {
        rig::TempDir dir;
        rig::RunOptions options;
        options.socket_path = dir.File("s");
        options.daemon_path = rig::DaemonPath();

        rig::PipedResult first;
        ASSERT_TRUE(rig::RunPiped("svc08", "0\n", options, first)) << signal;
        ASSERT_EQ(first.exit_code, 0) << first.err;
        std::optional<pid_t> old_daemon = rig::DaemonPidAt(options.socket_path);
        ASSERT_TRUE(old_daemon) << signal;
        ASSERT_EQ(kill(*old_daemon, signal), 0);
        rig::Eventually([&] { return rig::ProcessGone(*old_daemon); });
        ASSERT_TRUE(rig::ProcessGone(*old_daemon)) << signal;

        rig::PipedResult next;
        ASSERT_TRUE(rig::RunPiped("svc08", "0\n", options, next)) << signal;
        EXPECT_EQ(next.exit_code, 0) << signal << ": " << next.err;
        // A killed daemon left its socket: the settings it held are lost,
        // and the program says so. One that ended cleanly took its socket.
        EXPECT_EQ(first.err, "");
        EXPECT_EQ(next.err, signal == SIGKILL ? "svc08: the port BIOS was restarted; ports are "
                                                "back at their defaults\n"
                                              : "")
            << signal;
        EXPECT_NE(next.out.find("\nReturn - "), std::string::npos) << signal << ": " << next.out;
        std::optional<pid_t> new_daemon = rig::DaemonPidAt(options.socket_path);
        ASSERT_TRUE(new_daemon) << signal;
        EXPECT_NE(*new_daemon, *old_daemon);
        EXPECT_TRUE(rig::StopDaemonAt(options.socket_path)) << signal;
    }
}

// svc03 waits for a key on a terminal of its own; the terminal goes.
TEST(FaultDaemon, ATerminalClosedUnderARunningProgramEndsItAndHarmsNotTheDaemon) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    rig::PtyPair pty(rig::TerminalPty(25, 80));
    ASSERT_TRUE(pty.ok()) << pty.error();
    const int master = pty.master();
    rig::RunOptions options = daemon.ProgramOptions();
    std::string error;
    std::optional<pid_t> pid = rig::Spawn({rig::ProgramPath("svc03"),
                                           {},
                                           rig::ProgramEnvironment(options),
                                           pty.slave(),
                                           pty.slave(),
                                           pty.slave(),
                                           pty.slave()},
                                          error);
    pty.CloseSlave();
    ASSERT_TRUE(pid) << error;

    // The port typed at its prompt, one key for a second status call; then
    // it waits for the next key.
    std::string shown;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
    auto wait_for = [&](const std::string& text, std::size_t from) {
        while (shown.find(text, from) == std::string::npos) {
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, rig::MillisecondsLeft(deadline)) != 1) return std::string::npos;
            char chunk[256];
            ssize_t count = read(master, chunk, sizeof chunk);
            if (count <= 0) return std::string::npos;
            shown.append(chunk, static_cast<std::size_t>(count));
        }
        return shown.find(text, from);
    };
    ASSERT_NE(wait_for("Enter DX : ", 0), std::string::npos) << rig::Printable(shown);
    ASSERT_EQ(write(master, "0\r", 2), 2);
    std::size_t first = wait_for("AH : ", 0);
    ASSERT_NE(first, std::string::npos) << rig::Printable(shown);
    ASSERT_EQ(write(master, "x", 1), 1);
    ASSERT_NE(wait_for("AH : ", first + 1), std::string::npos) << rig::Printable(shown);
    pty.CloseMaster();

    std::optional<int> status = rig::WaitForChild(*pid, rig::kWaitBoundMs);
    if (!status) rig::StopChild(*pid);
    ASSERT_TRUE(status) << "svc03 went on without its terminal";
    EXPECT_TRUE(rig::ProcessGone(*pid));
    EXPECT_FALSE(rig::ProcessGone(daemon.Pid()));
    EXPECT_TRUE(Call(daemon.SocketPath(), 0x0300));
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace fault_daemon_test
