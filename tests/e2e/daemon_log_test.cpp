// A detached daemon's log: where it is and how it is kept, what it says
// when a bound tty hangs up or a device server drops its connection (and
// the trace and status beside it), who started it, the warnings of its
// start; the user's configuration an auto-started daemon takes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/dialogue.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/pty_pair.h"
#include "tests/support/serve_client.h"
#include "tests/support/temp_dir.h"

namespace daemon_log_test {
namespace {

namespace wire = portbios::wire;

// Runs the real portbiosd, started from its command line or by a program, and judges it by what it
// leaves: its log, trace, status output and file modes. Each test has a temporary folder with a
// socket path of its own in it. Log and trace are written by another process, so a test polls with
// Holds for a line it expects and may then use a plain ReadFile for text written with or before
// it. A StopsWhatIsLeft guard is declared after the TempDir, so the daemon is stopped before the
// folder object is destroyed.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The destructor also runs when an ASSERT leaves the test early, so a detached daemon does not
// outlive a failed test. It asks for a pid first, which makes it do nothing after a test has
// stopped its daemon itself.
struct StopsWhatIsLeft {
    std::string socket;
    ~StopsWhatIsLeft() {
        if (rig::DaemonPidAt(socket)) static_cast<void>(rig::StopDaemonAt(socket));
    }
};

// Each try reads the whole file again, and a file that is not there yet reads as empty, so this
// can be called before the daemon has created it. Text that was already in the file matches at
// once: it cannot tell a second occurrence from the first.
bool Holds(const std::string& path, const std::string& text) {
    return rig::Eventually([&] { return ReadFile(path).find(text) != std::string::npos; });
}

// lstat reports a symbolic link itself and not its target. The mask keeps the setuid, setgid and
// sticky bits beside the permissions, so a comparison with 0600 is exact; 0 stands for a file that
// cannot be looked up.
unsigned Mode(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The socket's folder's own log, where a detached daemon of the tests keeps it
// (program_env.h).
std::string DefaultLog(const rig::TempDir& dir) {
    return dir.File("state/portbios/portbiosd.log");
}

TEST(DaemonLog, ATtyHangUpIsLoggedTracedShownAndFailsWrites) {
    rig::TempDir dir;
    const std::string socket = dir.File("s");
    const StopsWhatIsLeft cleanup{socket};
    // If the daemon inherited the master, closing it here would not hang up the tty, because the
    // kernel does that once the last descriptor of the master is closed.
    rig::PtyPair pty(rig::PtyOptions{.close_on_exec = true});
    ASSERT_TRUE(pty.ok()) << pty.error();
    const std::string trace = dir.File("trace.jsonl");
    const rig::PipedResult started = rig::RunPortbiosd(
        socket,
        {"--bind", "3=" + pty.path(), "--channel", "hardware_flow=rts+cts", "--trace", trace});
    ASSERT_EQ(started.exit_code, 0) << started.err;
    // A pty has no modem lines: the start says so, naming the port.
    const std::string warning =
        "portbiosd: warning: port 3: " + pty.path() + " cannot carry the configured flow control\n";
    EXPECT_NE(started.err.find(warning), std::string::npos) << started.err;

    const std::string log = DefaultLog(dir);
    EXPECT_EQ(Mode(dir.File("state/portbios")), 0700u);
    EXPECT_EQ(Mode(log), 0600u);
    // Matching from the bracket on leaves out what stands before it on the line but still ties the
    // text to the start of the message.
    EXPECT_TRUE(Holds(log, "]: started as " + rig::DaemonPath()));
    EXPECT_TRUE(Holds(log, "]: warning: port 3: " + pty.path()));

    rig::PortBiosClient client(socket);
    ASSERT_TRUE(client.Connected());
    // AH is 01, send a character, AL is 0x41, the letter A, and DX names port 3. The answer's AH,
    // taken with a shift by 8, is 0xFF for a failed call.
    std::optional<wire::CpuRegisters> sent = client.Call(wire::CpuRegisters{.ax = 0x0141, .dx = 3});
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->ax >> 8, 0xFF) << "well, the port takes a character";

    // No call is under way here, so the line must come from the daemon noticing the hang-up by
    // itself.
    pty.CloseMaster();
    EXPECT_TRUE(Holds(log, "]: " + pty.path() + " (port 3) stopped answering: "));
    EXPECT_TRUE(Holds(trace, R"("event":"device_fault")"));
    EXPECT_NE(ReadFile(trace).find(R"("detail":"the tty hung up")"), std::string::npos);
    // The same call as before the hang-up. It must still be answered: the failure is told in AH,
    // not by a dropped client.
    sent = client.Call(wire::CpuRegisters{.ax = 0x0141, .dx = 3});
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->ax >> 8, 0xFF) << "a character to a hung-up tty goes nowhere";
    const rig::PipedResult status = rig::RunPortbiosd(socket, {"status", "3", "--json"});
    EXPECT_NE(status.out.find("the tty hung up"), std::string::npos) << status.out;

    ASSERT_EQ(rig::RunPortbiosd(socket, {"stop"}).exit_code, 0);
    EXPECT_TRUE(Holds(log, "]: stopped\n"));
}

TEST(DaemonLog, ADeviceServerThatDropsTheConnectionIsLoggedAndTraced) {
    rig::TempDir dir;
    const std::string socket = dir.File("s");
    const StopsWhatIsLeft cleanup{socket};
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back below. The socket must listen before the daemon starts, or its connection would be
    // refused.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string target = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string trace = dir.File("trace.jsonl");
    const std::string log = dir.File("own.log");

    ASSERT_EQ(rig::RunPortbiosd(socket, {"--bind", "2=" + target, "--trace", trace, "--log", log})
                  .exit_code,
              0);
    pollfd entry{.fd = listener, .events = POLLIN, .revents = 0};
    ASSERT_EQ(poll(&entry, 1, 10000), 1) << "the daemon connects to its device server";
    const int connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    close(connection);
    close(listener);

    // Closed or reset, as the timing has it.
    EXPECT_TRUE(Holds(log, "; the channel fails until a call after 500 ms connects again"))
        << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("]: port 2 on " + target + ": "), std::string::npos);
    EXPECT_TRUE(Holds(trace, R"("event":"device_fault")"));
    EXPECT_EQ(Mode(log), 0600u);
    EXPECT_FALSE(std::filesystem::exists(DefaultLog(dir))) << "--log chose another";
    ASSERT_EQ(rig::RunPortbiosd(socket, {"stop"}).exit_code, 0);
}

TEST(DaemonLog, RefusesASymbolicLinkForItsLog) {
    rig::TempDir dir;
    const std::string socket = dir.File("s");
    const StopsWhatIsLeft cleanup{socket};
    // Nothing exists at the link's target, so the refusal is about the link itself and not about
    // what it leads to.
    ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("link.log").c_str()), 0);
    const rig::PipedResult linked = rig::RunPortbiosd(socket, {"--log", dir.File("link.log")});
    EXPECT_EQ(linked.exit_code, 1);
    EXPECT_EQ(linked.err, "portbiosd: cannot open the log " + dir.File("link.log") +
                              ": it is a symbolic link\n");
    EXPECT_FALSE(rig::DaemonPidAt(socket));
}

// The user's configuration makes the daemon a program starts, its trace
// included (a relative path from the file's folder), and the log says who
// started it.
TEST(DaemonLog, AnAutoStartedDaemonTakesTheUsersConfigurationAndSaysWhoStartedIt) {
    rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("s");
    options.daemon_path = rig::DaemonPath();
    const StopsWhatIsLeft cleanup{options.socket_path};
    std::filesystem::create_directories(dir.File("config/portbios"));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts a daemon that reads it.
    std::ofstream(dir.File("config/portbios/portbiosd.conf"))
        << "[daemon]\ntrace = user.jsonl\n[board]\nchannels = 4\n";

    rig::Dialogue run("svc03", options);
    ASSERT_TRUE(run.Answer("Enter DX : ", "0<enter>"));
    ASSERT_TRUE(run.WaitFor("AL : "));
    ASSERT_TRUE(run.Type("<esc>"));
    ASSERT_TRUE(run.WaitCleanExit());

    const rig::PipedResult status = rig::RunPortbiosd(options.socket_path, {"status"});
    // A heading and one line for each of the 4 channels of the file make 5; the default adapter of
    // 16 would give 17.
    EXPECT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 5) << status.out;
    const std::string trace = ReadFile(dir.File("config/portbios/user.jsonl"));
    EXPECT_NE(trace.find(R"("type":"start")"), std::string::npos);
    EXPECT_NE(trace.find(R"("program":"svc03")"), std::string::npos) << trace;
    EXPECT_TRUE(Holds(DefaultLog(dir), "]: started by svc03 (pid "));
    EXPECT_NE(ReadFile(DefaultLog(dir)).find(") as " + rig::DaemonPath()), std::string::npos);
    ASSERT_EQ(rig::RunPortbiosd(options.socket_path, {"stop"}).exit_code, 0);
}

// The user's configuration is every start's when no --config is given: a
// plain start finds the daemon a program started the same, a plain start
// of its own takes the file, and --no-user-config leaves it out.
TEST(DaemonLog, EveryStartTakesTheUsersConfigurationUnlessToldNot) {
    rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("s");
    options.daemon_path = rig::DaemonPath();
    const StopsWhatIsLeft cleanup{options.socket_path};
    std::filesystem::create_directories(dir.File("config/portbios"));
    std::ofstream(dir.File("config/portbios/portbiosd.conf")) << "[board]\nchannels = 4\n";
    const auto status_rows = [&] {
        const rig::PipedResult status = rig::RunPortbiosd(options.socket_path, {"status"});
        return std::count(status.out.begin(), status.out.end(), '\n') - 1;
    };

    rig::PipedResult program;
    ASSERT_TRUE(rig::RunPiped("svc0601", "0\n", options, program));
    ASSERT_EQ(status_rows(), 4) << "the program's daemon took the file";
    // A daemon already serves the socket, so this start ends at once even in the foreground.
    // Having read the same file, it has no differing options to report.
    const rig::PipedResult again = rig::RunPortbiosd(options.socket_path, {"--foreground"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("other options"), std::string::npos) << again.err;

    ASSERT_EQ(rig::RunPortbiosd(options.socket_path, {"stop"}).exit_code, 0);
    const rig::PipedResult plain = rig::RunPortbiosd(options.socket_path, {});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(status_rows(), 4) << "a plain start took the file";

    const rig::PipedResult without =
        rig::RunPortbiosd(options.socket_path, {"--no-user-config", "--replace"});
    ASSERT_EQ(without.exit_code, 0) << without.err;
    EXPECT_EQ(status_rows(), 16) << "the default adapter";
    ASSERT_EQ(rig::RunPortbiosd(options.socket_path, {"stop"}).exit_code, 0);
}

// A daemon a program starts writes its log once it has answered its first
// request; what it said before is not lost when none comes, nor when its
// start fails.
TEST(DaemonLog, ADaemonAProgramStartedLogsItsStartWhenItFailsToo) {
    rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("plain");
    options.daemon_path = rig::DaemonPath();
    { std::ofstream(options.socket_path) << "kept"; }
    rig::PipedResult program;
    ASSERT_TRUE(rig::RunPiped("svc0601", "0\n", options, program));
    EXPECT_EQ(program.exit_code, 1) << program.err;
    // Read once without polling: the lines must be in the file by the time the program has given
    // up.
    const std::string log = ReadFile(DefaultLog(dir));
    EXPECT_NE(log.find("]: refusing to replace " + options.socket_path + ": it is not a socket\n"),
              std::string::npos)
        << log;
}

TEST(DaemonLog, ADaemonAProgramStartedLogsItsStartWhenNoRequestComes) {
    rig::TempDir dir;
    const std::string socket = dir.File("s");
    const StopsWhatIsLeft cleanup{socket};
    int ready[2] = {-1, -1};
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    rig::RunOptions options;
    options.socket_path = socket;
    // Started as a program starts it: in a session of its own (the rig's
    // spawn), with its notice on descriptor 3, which the shell puts there.
    rig::SpawnRequest launch;
    launch.path = "/bin/sh";
    // The shell takes the two arguments as $0 and $1. Its standard output is the pipe, which 3>&1
    // copies to descriptor 3, and exec keeps the pid, so the pid from Spawn is the daemon's.
    launch.args = {"-c", "exec \"$0\" --socket \"$1\" --ready-fd 3 --started-by test 3>&1",
                   rig::DaemonPath(), socket};
    launch.env = rig::ProgramEnvironment(options);
    launch.stdout_fd = ready[1];
    std::string error;
    const std::optional<pid_t> pid = rig::Spawn(launch, error);
    // With this copy closed, a daemon that dies before its notice ends the pipe: the poll wakes at
    // once and the read gives 0 instead of waiting out the bound.
    close(ready[1]);
    ASSERT_TRUE(pid) << error;
    pollfd entry{.fd = ready[0], .events = POLLIN, .revents = 0};
    char notice = 0;
    ASSERT_EQ(poll(&entry, 1, rig::kWaitBoundMs), 1);
    EXPECT_EQ(read(ready[0], &notice, 1), 1);
    close(ready[0]);
    EXPECT_EQ(notice, 'R');
    EXPECT_TRUE(Holds(DefaultLog(dir), "]: started by test as " + rig::DaemonPath()));
    EXPECT_TRUE(Holds(DefaultLog(dir), "]: ready on " + socket + "\n"));
    ASSERT_EQ(rig::RunPortbiosd(socket, {"stop"}).exit_code, 0);
    EXPECT_TRUE(rig::WaitForChild(*pid, rig::kWaitBoundMs));
}

}  // namespace
}  // namespace daemon_log_test
