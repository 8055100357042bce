// A program's link to the port BIOS, run in a child process of its own as a
// program would be: it starts a daemon when none answers, and when it cannot
// reach one (or loses it in the middle of a call) it says so in one line and
// exits with status 1, never with a made-up result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/interrupt.h"
#include "platform/dos/registers.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire_io.h"

namespace wire = portbios::wire;
using Clock = std::chrono::steady_clock;

namespace daemon_link_test {
namespace {

constexpr int kBoundMs = rig::kWaitBoundMs;
const std::string kDaemon = std::string(SUITE_BIN_DIR) + "/portbiosd";

std::string Drain(int fd) {
    std::string text;
    char chunk[512];
    ssize_t count = 0;
    while ((count = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(count));
    return text;
}

// A forked copy of this process that sets its environment, makes one port
// BIOS call and reports AX on its standard output.
class ProgramRun {
public:
    using Environment = std::vector<std::pair<const char*, const char*>>;  // null value: unset

    explicit ProgramRun(const Environment& env) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
            for (const auto& [name, value] : env) {
                if (value != nullptr) {
                    setenv(name, value, 1);
                } else {
                    unsetenv(name);
                }
            }
            REGS regs{};
            regs.x.ax = 0x0300;  // status of port 0
            dos::int86(0x14, &regs, &regs);
            std::printf("AX=%04X\n", regs.x.ax);
            std::fflush(stdout);
            _exit(0);
        }
        close(out[1]);
        close(err[1]);
        out_.Reset(out[0]);
        err_.Reset(err[0]);
    }
    ~ProgramRun() {
        if (pid_ > 0) rig::StopChild(pid_);
    }

    // Waits for the end of the run; false when it did not end in time.
    bool Finish() {
        std::optional<int> status = rig::WaitForChild(pid_, kBoundMs);
        if (!status) return false;
        pid_ = -1;
        status_ = *status;
        out_text_ = Drain(out_.get());
        err_text_ = Drain(err_.get());
        return true;
    }
    int exit_status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    portbios::UniqueFd out_;
    portbios::UniqueFd err_;
    std::string out_text_;
    std::string err_text_;
};

// What the descriptors of process `pid` are open on, by number.
std::map<int, std::string> Descriptors(pid_t pid) {
    std::map<int, std::string> targets;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        targets[std::stoi(entry.path().filename().string())] =
            std::filesystem::read_symlink(entry.path(), link_error).string();
    }
    return targets;
}

std::optional<pid_t> LockHolder(const std::string& socket_path) {
    std::ifstream lock(socket_path + ".lock");
    long pid = 0;
    if (!(lock >> pid) || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Stops the daemon that the runs started, whatever the test's outcome.
class StartedDaemon {
public:
    explicit StartedDaemon(std::string socket_path) : socket_path_(std::move(socket_path)) {}
    ~StartedDaemon() {
        if (std::optional<pid_t> pid = LockHolder(socket_path_)) rig::StopForeignProcess(*pid);
    }

private:
    std::string socket_path_;
};

const std::string kUnreachable = "e2e_tests: cannot reach the port BIOS at ";

}  // namespace

TEST(DaemonLink, AProgramStartsTheDaemonBesideItAndTheNextRunUsesItToo) {
    rig::TempDir dir;
    std::string socket_path = dir.File("s");
    StartedDaemon cleanup(socket_path);
    ProgramRun::Environment env = {{"PORTBIOS_SOCKET", socket_path.c_str()},
                                   {"PORTBIOS_DAEMON", nullptr}};
    ProgramRun first(env);
    ASSERT_TRUE(first.Finish());
    EXPECT_EQ(first.exit_status(), 0) << first.err();
    EXPECT_EQ(first.err(), "");
    EXPECT_EQ(first.out().rfind("AX=", 0), 0u) << first.out();
    std::optional<pid_t> daemon = LockHolder(socket_path);
    ASSERT_TRUE(daemon);
    EXPECT_EQ(kill(*daemon, 0), 0) << "the daemon outlives the program";
    // Detached as a daemon started by hand would be: in a session of its
    // own, its standard streams on /dev/null, and no pipe kept (neither the
    // program's nor the one it told its readiness on).
    EXPECT_EQ(getsid(*daemon), *daemon);
    const std::map<int, std::string> descriptors = Descriptors(*daemon);
    for (int fd : {0, 1, 2}) {
        EXPECT_EQ(descriptors.count(fd) ? descriptors.at(fd) : "", "/dev/null") << fd;
    }
    for (const auto& [fd, target] : descriptors) {
        EXPECT_EQ(target.rfind("pipe:", 0), std::string::npos) << fd << " " << target;
    }

    ProgramRun second(env);
    ASSERT_TRUE(second.Finish());
    EXPECT_EQ(second.exit_status(), 0) << second.err();
    EXPECT_EQ(LockHolder(socket_path), daemon);
}

TEST(DaemonLink, ProgramsStartingTogetherShareOneDaemon) {
    rig::TempDir dir;
    std::string socket_path = dir.File("s");
    StartedDaemon cleanup(socket_path);
    ProgramRun::Environment env = {{"PORTBIOS_SOCKET", socket_path.c_str()},
                                   {"PORTBIOS_DAEMON", kDaemon.c_str()}};
    std::vector<std::unique_ptr<ProgramRun>> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(std::make_unique<ProgramRun>(env));
    for (auto& run : runs) {
        ASSERT_TRUE(run->Finish());
        EXPECT_EQ(run->exit_status(), 0) << run->err();
        EXPECT_EQ(run->err(), "");
    }
    std::optional<pid_t> daemon = LockHolder(socket_path);
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(rig::StopForeignProcess(*daemon));
    // Had a second daemon been left serving, the socket would answer.
    EXPECT_LT(rig::ConnectUnix(socket_path), 0);
}

TEST(DaemonLink, ADaemonThatCannotBeStartedIsReportedInOneLine) {
    rig::TempDir dir;
    std::string socket_path = dir.File("s");
    std::string not_a_socket = dir.File("plain");
    { std::ofstream(not_a_socket) << "kept"; }

    struct Case {
        const char* name;
        std::string socket;
        std::string daemon;
        std::string reason;
    };
    const Case cases[] = {
        {"no such executable", socket_path, "/nonexistent/portbiosd",
         "cannot start /nonexistent/portbiosd: No such file or directory"},
        {"it fails without a word", socket_path, "/bin/false", "/bin/false failed: exit status 1"},
        {"a daemon named by a relative path", socket_path, "bin/portbiosd",
         "PORTBIOS_DAEMON must be an absolute path or a name in PATH, not bin/portbiosd"},
        {"a daemon named in no folder of PATH", socket_path, "no-such-portbiosd",
         "PORTBIOS_DAEMON names no-such-portbiosd, which is in no folder of PATH"},
        {"it fails and says why", not_a_socket, kDaemon,
         kDaemon + " failed: portbiosd: refusing to replace " + not_a_socket +
             ": it is not a socket"},
    };
    for (const Case& c : cases) {
        StartedDaemon cleanup(c.socket);  // should one start after all
        ProgramRun run(
            {{"PORTBIOS_SOCKET", c.socket.c_str()}, {"PORTBIOS_DAEMON", c.daemon.c_str()}});
        ASSERT_TRUE(run.Finish()) << c.name;
        EXPECT_EQ(run.exit_status(), 1) << c.name;
        EXPECT_EQ(run.err(), kUnreachable + c.socket + ": " + c.reason + "\n") << c.name;
        EXPECT_EQ(run.out(), "") << c.name << ": no result is made up";
    }
}

// A stand-in that takes the call and then answers it wrongly or not at all.
TEST(DaemonLink, APortBiosLostInTheMiddleOfACallEndsTheProgram) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> answer;
        std::string reason;
    };
    std::vector<std::uint8_t> half_reply =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallReply({}));
    half_reply.resize(half_reply.size() / 2);
    const Case cases[] = {
        {"closed without an answer", {}, "the port BIOS went away in the middle of a call"},
        {"closed inside the answer", half_reply, "the port BIOS went away in the middle of a call"},
        {"garbage", std::vector<std::uint8_t>(wire::kHeaderBytes, 'G'),
         "a malformed message arrived"},
        {"an answer that does not decode",
         wire::Frame(wire::Kind::Call, wire::Status::Ok, std::vector<std::uint8_t>{1}),
         "the port BIOS gave a malformed answer"},
        {"refused", wire::Frame(wire::Kind::Call, wire::Status::Refused, {}),
         "the port BIOS refused this user"},
    };
    for (const Case& c : cases) {
        rig::TempDir dir;
        std::string socket_path = dir.File("s");
        portbios::UniqueFd listener(rig::ListenUnix(socket_path));
        ASSERT_TRUE(listener.valid());
        ProgramRun run({{"PORTBIOS_SOCKET", socket_path.c_str()},
                        {"PORTBIOS_DAEMON", "/nonexistent/portbiosd"}});
        pollfd entry{listener.get(), POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, kBoundMs), 1) << c.name;
        portbios::UniqueFd program(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::optional<rig::ReceivedFrame> request = rig::ReceiveFrame(program.get(), kBoundMs);
        ASSERT_TRUE(request) << c.name;
        ASSERT_TRUE(wire::SendAll(program.get(), c.answer).ok()) << c.name;
        program.Reset();

        ASSERT_TRUE(run.Finish()) << c.name;
        EXPECT_EQ(run.exit_status(), 1) << c.name;
        EXPECT_EQ(run.err(), kUnreachable + socket_path + ": " + c.reason + "\n") << c.name;
        EXPECT_EQ(run.out(), "") << c.name;
    }
}

namespace {

// A program run by name, its standard streams as the test sets them up:
// input from `input`, output and error read back; `close_output` runs it
// with its standard output closed.
struct ExecRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

ExecRun RunProgram(const std::string& program, const std::string& input,
                   const std::vector<std::string>& env, bool close_output,
                   const std::function<void(pid_t, int err_fd)>& meanwhile = {}) {
    ExecRun run;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return run;
    const std::string path = std::string(SUITE_BIN_DIR) + "/" + program;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (close_output) close(STDOUT_FILENO);
        std::vector<char*> envp;
        for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        execve(path.c_str(), argv, envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        ADD_FAILURE() << "input not written";
    }
    close(in[1]);
    if (meanwhile) meanwhile(pid, err[0]);
    run.status = rig::WaitForChild(pid, 3 * kBoundMs);
    if (!run.status) rig::StopChild(pid);
    run.out = Drain(out[0]);
    run.err = Drain(err[0]);
    close(out[0]);
    close(err[0]);
    return run;
}

std::vector<std::string> ProgramEnv(const std::string& socket_path) {
    return {"PORTBIOS_SOCKET=" + socket_path, "PORTBIOS_DAEMON=/nonexistent/portbiosd",
            "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
}

// A daemon of this build in the foreground, ready when the test goes on.
class ForegroundDaemon {
public:
    explicit ForegroundDaemon(const std::string& socket_path) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        rig::SpawnRequest launch;
        launch.path = kDaemon;
        launch.args = {"--foreground", "--socket", socket_path};
        launch.stderr_fd = err[1];
        std::string error;
        const std::optional<pid_t> pid = rig::Spawn(launch, error);
        close(err[1]);
        log_.Reset(err[0]);
        if (pid) pid_ = *pid;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kBoundMs);
        while (said_.find("ready on") == std::string::npos && rig::MillisecondsLeft(deadline) > 0) {
            pollfd entry{log_.get(), POLLIN, 0};
            if (poll(&entry, 1, rig::MillisecondsLeft(deadline)) <= 0) break;
            char chunk[256];
            const ssize_t count = read(log_.get(), chunk, sizeof chunk);
            if (count <= 0) break;
            said_.append(chunk, static_cast<std::size_t>(count));
        }
    }
    ~ForegroundDaemon() {
        if (pid_ > 0) rig::StopChild(pid_);
    }
    bool Ready() const { return said_.find("ready on") != std::string::npos; }
    pid_t Pid() const { return pid_; }
    // Everything it has said.
    std::string Said() {
        fcntl(log_.get(), F_SETFL, O_NONBLOCK);
        said_ += Drain(log_.get());
        return said_;
    }

private:
    pid_t pid_ = -1;
    portbios::UniqueFd log_;
    std::string said_;
};

}  // namespace

// A program whose standard output is closed: the connection must not be
// its descriptor 1, or the program's screen would go into it.
TEST(DaemonLink, AProgramWithItsOutputClosedStillMakesItsCall) {
    rig::TempDir dir;
    const std::string socket_path = dir.File("s");
    ForegroundDaemon daemon(socket_path);
    ASSERT_TRUE(daemon.Ready());
    const ExecRun run = RunProgram("svc0a", "0\n", ProgramEnv(socket_path), true);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(daemon.Said().find("dropped"), std::string::npos) << daemon.Said();
}

// $PORTBIOS_DAEMON as a bare name is looked up in PATH.
TEST(DaemonLink, ADaemonNamedWithoutAFolderIsFoundInPath) {
    rig::TempDir dir;
    const std::string socket_path = dir.File("s");
    StartedDaemon cleanup(socket_path);
    std::vector<std::string> env = ProgramEnv(socket_path);
    env[1] = "PORTBIOS_DAEMON=portbiosd";
    env[3] = std::string("PATH=relative/bin:") + SUITE_BIN_DIR + ":/usr/bin:/bin";
    const ExecRun run = RunProgram("svc0a", "0\n", env, false);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0) << run.err;
    EXPECT_NE(run.out.find("Return - AX : 0000"), std::string::npos) << run.out;
}

// A server at the socket that is another user's is not the user's port
// BIOS: the program says so and makes no call (root, acting as nobody).
TEST(DaemonLink, APortBiosOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    rig::TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const std::string socket_path = dir.File("s");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t impostor = fork();
    if (impostor == 0) {
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        portbios::UniqueFd listener(rig::ListenUnix(socket_path));
        if (!listener.valid()) _exit(11);
        if (write(ready[1], "r", 1) != 1) _exit(12);
        // Answers every call with AX BEEF, as a fake would.
        for (;;) {
            portbios::UniqueFd program(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::optional<rig::ReceivedFrame> request = rig::ReceiveFrame(program.get(), kBoundMs);
            if (!request) continue;
            wire::CallReply reply;
            reply.regs.ax = 0xBEEF;
            wire::SendAll(program.get(), wire::Frame(wire::Kind::Call, wire::Status::Ok,
                                                     wire::EncodeCallReply(reply)));
        }
    }
    close(ready[1]);
    char byte = 0;
    pollfd entry{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, kBoundMs), 1);
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the impostor listens";
    close(ready[0]);
    const ExecRun run = RunProgram("svc0a", "0\n", ProgramEnv(socket_path), false);
    rig::StopChild(impostor);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1);
    EXPECT_EQ(run.err, "svc0a: cannot reach the port BIOS at " + socket_path +
                           ": it is served by uid 65534, not by this user (uid 0)\n");
    EXPECT_EQ(run.out.find("BEEF"), std::string::npos) << run.out;
}

// A daemon stopped (Ctrl-Z in its terminal) answers nothing: the program
// says so once, on a line of its own, and goes on waiting; once the daemon
// goes on, the call is answered.
TEST(DaemonLink, ACallLongUnansweredIsSaidToBeSoOnce) {
    rig::TempDir dir;
    const std::string socket_path = dir.File("s");
    ForegroundDaemon daemon(socket_path);
    ASSERT_TRUE(daemon.Ready());
    ASSERT_EQ(kill(daemon.Pid(), SIGSTOP), 0);
    std::string said_meanwhile;
    const ExecRun run =
        RunProgram("svc0a", "0\n", ProgramEnv(socket_path), false, [&](pid_t, int err_fd) {
            const Clock::time_point deadline =
                Clock::now() + std::chrono::milliseconds(2 * kBoundMs);
            while (said_meanwhile.find("still waiting") == std::string::npos &&
                   rig::MillisecondsLeft(deadline) > 0) {
                pollfd entry{err_fd, POLLIN, 0};
                if (poll(&entry, 1, rig::MillisecondsLeft(deadline)) <= 0) break;
                char chunk[256];
                const ssize_t count = read(err_fd, chunk, sizeof chunk);
                if (count <= 0) break;
                said_meanwhile.append(chunk, static_cast<std::size_t>(count));
            }
            kill(daemon.Pid(), SIGCONT);
        });
    kill(daemon.Pid(), SIGCONT);
    EXPECT_EQ(said_meanwhile, "svc0a: the port BIOS at " + socket_path +
                                  " has not answered for 10 s (is it stopped?); still waiting\n");
    ASSERT_TRUE(run.status.has_value());
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0) << run.err;
    EXPECT_NE(run.out.find("Return - AX : 0000"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "said once";
}

// However long the wait, the notice comes once: a second period of silence
// after the first notice adds nothing.
TEST(DaemonLink, TheSilenceNoticeComesOnceHoweverLongTheWait) {
    rig::TempDir dir;
    const std::string socket_path = dir.File("s");
    ForegroundDaemon daemon(socket_path);
    ASSERT_TRUE(daemon.Ready());
    ASSERT_EQ(kill(daemon.Pid(), SIGSTOP), 0);
    std::string said;
    const ExecRun run =
        RunProgram("svc0a", "0\n", ProgramEnv(socket_path), false, [&](pid_t, int err_fd) {
            // Two periods of silence and a second more, from the start.
            const Clock::time_point until = Clock::now() + std::chrono::seconds(21);
            while (rig::MillisecondsLeft(until) > 0) {
                pollfd entry{err_fd, POLLIN, 0};
                if (poll(&entry, 1, rig::MillisecondsLeft(until)) <= 0) continue;
                char chunk[256];
                const ssize_t count = read(err_fd, chunk, sizeof chunk);
                if (count <= 0) break;
                said.append(chunk, static_cast<std::size_t>(count));
            }
            kill(daemon.Pid(), SIGCONT);
        });
    kill(daemon.Pid(), SIGCONT);
    EXPECT_EQ(said, "svc0a: the port BIOS at " + socket_path +
                        " has not answered for 10 s (is it stopped?); still waiting\n");
    ASSERT_TRUE(run.status.has_value());
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0) << run.err;
}

}  // namespace daemon_link_test
