// A program's link to the port BIOS, run in a child process of its own as a
// program would be: it starts a daemon when none answers, and when it cannot
// reach one (or loses it in the middle of a call) it says so in one line and
// exits with status 1, never with a made-up result.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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
