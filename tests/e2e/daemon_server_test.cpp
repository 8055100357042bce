// The real daemon, run in the foreground on a socket of the test's own:
// serving several programs at once, shrugging off a client that sends
// garbage, one daemon per socket, clean ends and restarts after a kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire_io.h"

namespace wire = portbios::wire;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace daemon_server_test {
namespace {

// Runs portbiosd as a child process and checks it from outside: through frames on its socket, its
// standard error, its lock file and its exit status. Daemon owns the child and gathers its
// standard error in a growing buffer; Client owns one connection and builds its requests from the
// wire functions. Client connects once, in its constructor, so a test with a foreground daemon
// calls WaitReady first; where the start has to fail, the test calls WaitForExit instead and then
// searches the log. This bound limits the waits for log text, answers and exits, so a daemon that
// hangs becomes a failed test.
constexpr int kBoundMs = rig::kWaitBoundMs;
const std::string kDaemon = std::string(SUITE_BIN_DIR) + "/portbiosd";

// The sanitizers' settings, if any, and nothing else of the test's
// environment: the daemon must not depend on it.
std::vector<std::string> DaemonEnvironment() {
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// portbiosd --foreground as a child, its standard error collected.
class Daemon {
public:
    // Given args are passed as they are: socket_path is not added to them, so a caller that wants
    // its own socket has to name it there.
    explicit Daemon(const std::string& socket_path, std::vector<std::string> args = {}) {
        if (args.empty()) args = {"--foreground", "--socket", socket_path};
        int fds[2] = {-1, -1};
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        log_fd_.Reset(fds[0]);
        // The parent's copy of the write end closes when the constructor ends. If it stayed open,
        // WaitForLog would never see the end of the stream and would wait out its bound for a
        // daemon that has died.
        portbios::UniqueFd write_end(fds[1]);
        std::string error;
        std::optional<pid_t> pid =
            rig::Spawn({kDaemon, args, DaemonEnvironment(), -1, -1, write_end.get(), -1}, error);
        EXPECT_TRUE(pid) << error;
        pid_ = pid.value_or(-1);
    }
    // A positive pid_ means a child not yet collected. WaitForExit and Kill set it to -1, so a
    // number the system may have given to another process is not signalled here.
    ~Daemon() {
        if (pid_ > 0) rig::StopChild(pid_);
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    pid_t pid() const { return pid_; }

    // Reads the daemon's standard error until `text` stands in it, at or
    // after `from`.
    bool WaitForLog(const std::string& text, std::size_t from = 0) {
        // The deadline is set once, so a daemon that keeps writing other lines cannot stretch the
        // wait. Text gathered by earlier calls is searched before anything is read, and bytes read
        // beyond the match stay in log_ for later.
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kBoundMs);
        while (log_.find(text, from) == std::string::npos) {
            pollfd entry{log_fd_.get(), POLLIN, 0};
            if (poll(&entry, 1, rig::MillisecondsLeft(deadline)) <= 0) return false;
            char chunk[512];
            ssize_t count = read(log_fd_.get(), chunk, sizeof chunk);
            // 0 is the end of the stream. What the daemon wrote before it ended is still in the
            // pipe and comes first, so the log can be searched after WaitForExit.
            if (count <= 0) return false;
            log_.append(chunk, static_cast<std::size_t>(count));
        }
        return true;
    }
    bool WaitReady(const std::string& socket_path) {
        return WaitForLog("portbiosd: ready on " + socket_path + "\n");
    }
    // Holds what WaitForLog has read so far; it does not read the pipe itself.
    const std::string& log() const { return log_; }

    // The wait status once it has ended by itself, within the bound.
    std::optional<int> WaitForExit() {
        std::optional<int> status = rig::WaitForChild(pid_, kBoundMs);
        // After a time-out pid_ is kept, so the destructor still stops the child.
        if (status) pid_ = -1;
        return status;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        rig::WaitForChild(pid_, kBoundMs);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    portbios::UniqueFd log_fd_;
    std::string log_;
};

// A program's end of the socket, every read bounded.
class Client {
public:
    explicit Client(const std::string& socket_path) : fd_(rig::ConnectUnix(socket_path)) {
        EXPECT_TRUE(fd_.valid()) << "connect: " << std::strerror(errno);
        // The bound is cut to whole seconds. It must be at least 1000 ms, since a zero time-out
        // would mean waiting without limit.
        timeval bound{kBoundMs / 1000, 0};
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }

    bool Send(std::span<const std::uint8_t> bytes) { return wire::SendAll(fd_.get(), bytes).ok(); }
    bool SendCall(const wire::CpuRegisters& regs) {
        wire::CallRequest request;
        request.program = "daemon-test";
        request.regs = regs;
        return Send(
            wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(request)));
    }
    // A broken stream, another kind of frame, a status other than Ok and a payload that does not
    // decode all give nothing, so a value means a well-formed answer.
    std::optional<wire::CpuRegisters> ReceiveCall() {
        wire::ReceivedFrame frame;
        if (!wire::ReceiveFrame(fd_.get(), frame).ok()) return std::nullopt;
        if (frame.header.kind != wire::Kind::Call || frame.header.status != wire::Status::Ok) {
            return std::nullopt;
        }
        std::optional<wire::CallReply> reply = wire::DecodeCallReply(frame.payload);
        if (!reply) return std::nullopt;
        return reply->regs;
    }
    // SendCall and ReceiveCall are separate so that a test can act while its call waits. A call
    // sent alone needs its ReceiveCall before the next Call, which would otherwise take the older
    // answer for its own.
    std::optional<wire::CpuRegisters> Call(const wire::CpuRegisters& regs) {
        if (!SendCall(regs)) return std::nullopt;
        return ReceiveCall();
    }
    // An answer is already waiting to be read.
    bool AnswerWaiting() {
        // A zero time-out only looks. A connection closed by the daemon counts as readable too.
        pollfd entry{fd_.get(), POLLIN, 0};
        return poll(&entry, 1, 0) == 1;
    }
    // The daemon's last word, then the end of the stream.
    std::optional<wire::Status> NoticeThenClose() {
        // A second frame, or an end other than an orderly close, gives nothing, so comparing the
        // result with a status also checks that the daemon hung up.
        wire::ReceivedFrame frame;
        if (!wire::ReceiveFrame(fd_.get(), frame).ok()) return std::nullopt;
        if (wire::ReceiveFrame(fd_.get(), frame).status != wire::IoStatus::Closed) {
            return std::nullopt;
        }
        return frame.header.status;
    }
    void Close() { fd_.Reset(); }

private:
    portbios::UniqueFd fd_;
};

// Line status of port 0: a call every adapter answers at once.
const wire::CpuRegisters kStatusOfPort0 = {0x0300, 0, 0, 0, 0, 0, 0, 0x2000, 0x2000, 0};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat, so a symbolic link counts even when its target is gone.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

class DaemonTest : public ::testing::Test {
protected:
    rig::TempDir dir_;
    // Built from dir_, which therefore has to be declared first.
    std::string socket_ = dir_.File("s");
};

TEST_F(DaemonTest, ListensOnAPrivateSocketAndNamesItsPidInTheLockFile) {
    Daemon daemon(socket_);
    ASSERT_TRUE(daemon.WaitReady(socket_)) << daemon.log();
    // An exact comparison: the daemon has said nothing before the ready line.
    EXPECT_EQ(daemon.log(), "portbiosd: ready on " + socket_ + "\n");
    EXPECT_EQ(ReadFile(socket_ + ".lock"), std::to_string(daemon.pid()) + "\n");
    struct stat info {};
    ASSERT_EQ(stat(socket_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Client client(socket_);
    EXPECT_TRUE(client.Call(kStatusOfPort0));
}

TEST_F(DaemonTest, WithoutForegroundItDetachesOnceItListens) {
    Daemon starter(socket_, {"--socket", socket_});
    pid_t starter_pid = starter.pid();
    std::optional<int> status = starter.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    std::optional<long> pid;
    {
        // The detached daemon is not a child of the test, so its pid comes from the lock file; pid
        // stays empty if the file does not start with a number.
        std::ifstream lock(socket_ + ".lock");
        long value = 0;
        if (lock >> value) pid = value;
    }
    ASSERT_TRUE(pid);
    pid_t daemon = static_cast<pid_t>(*pid);
    EXPECT_NE(daemon, starter_pid);
    // Ready as soon as the starting process has ended.
    Client client(socket_);
    EXPECT_TRUE(client.Call(kStatusOfPort0));

    char cwd[64] = {};
    // readlink adds no terminating zero. The zeroed buffer and the size less one supply it.
    EXPECT_GT(readlink(("/proc/" + std::to_string(daemon) + "/cwd").c_str(), cwd, sizeof cwd - 1),
              0);
    EXPECT_STREQ(cwd, "/");
    char err[64] = {};
    EXPECT_GT(readlink(("/proc/" + std::to_string(daemon) + "/fd/2").c_str(), err, sizeof err - 1),
              0);
    EXPECT_STREQ(err, "/dev/null");
    EXPECT_EQ(getsid(daemon), daemon) << "a session of its own";

    // It cannot be waited for as a child, and starter's destructor no longer has a pid to stop, so
    // the test must end it itself.
    ASSERT_TRUE(rig::StopForeignProcess(daemon));
    EXPECT_FALSE(Exists(socket_));
}

TEST_F(DaemonTest, SigtermAndSigintEndItAndRemoveItsFiles) {
    // Both rounds use the same path, so the second daemon also shows that the first left nothing
    // in its way.
    for (int signal_number : {SIGTERM, SIGINT}) {
        Daemon daemon(socket_);
        ASSERT_TRUE(daemon.WaitReady(socket_)) << daemon.log();
        Client idle(socket_);  // a connected client does not hold it up
        kill(daemon.pid(), signal_number);
        std::optional<int> status = daemon.WaitForExit();
        ASSERT_TRUE(status) << "signal " << signal_number;
        // WIFEXITED is false for a process killed by a signal, so this asks for an exit of the
        // daemon's own.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << signal_number;
        EXPECT_FALSE(Exists(socket_)) << signal_number;
        EXPECT_FALSE(Exists(socket_ + ".lock")) << signal_number;
    }
}

// The second, in the foreground as the first, says which daemon serves the
// socket, in one line, and leaves with status 0.
TEST_F(DaemonTest, ASecondDaemonOnTheSameSocketSaysWhoServesItAndTheFirstServesOn) {
    Daemon first(socket_);
    ASSERT_TRUE(first.WaitReady(socket_)) << first.log();
    // Connected before the second start, to show that it does not disturb an open connection.
    Client early(socket_);
    {
        Daemon second(socket_);
        std::optional<int> status = second.WaitForExit();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        const std::string said = "portbiosd: the daemon of pid " + std::to_string(first.pid()) +
                                 " already serves " + socket_ + "\n";
        EXPECT_TRUE(second.WaitForLog(said)) << second.log();
        EXPECT_EQ(second.log(), said);
    }
    EXPECT_EQ(ReadFile(socket_ + ".lock"), std::to_string(first.pid()) + "\n");
    EXPECT_TRUE(early.Call(kStatusOfPort0));
    Client late(socket_);
    EXPECT_TRUE(late.Call(kStatusOfPort0));
}

TEST_F(DaemonTest, ASocketLeftByAKilledDaemonDoesNotBlockTheNext) {
    {
        Daemon killed(socket_);
        ASSERT_TRUE(killed.WaitReady(socket_)) << killed.log();
        killed.Kill();
    }
    ASSERT_TRUE(Exists(socket_)) << "kill -9 leaves the socket behind";
    Daemon next(socket_);
    ASSERT_TRUE(next.WaitReady(socket_)) << next.log();
    EXPECT_EQ(ReadFile(socket_ + ".lock"), std::to_string(next.pid()) + "\n");
    Client client(socket_);
    EXPECT_TRUE(client.Call(kStatusOfPort0));
}

TEST_F(DaemonTest, AFileThatIsNotASocketIsNeverReplaced) {
    { std::ofstream(socket_) << "precious"; }
    Daemon daemon(socket_);
    std::optional<int> status = daemon.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_TRUE(daemon.WaitForLog("not a socket\n")) << daemon.log();
    EXPECT_EQ(ReadFile(socket_), "precious");
    EXPECT_FALSE(Exists(socket_ + ".lock"));
}

// In a shared folder, a lock file that is not this user's (or no file at
// all) is no sign that this user's daemon serves the socket: the start
// fails, saying so, instead of leaving quietly as it does for a daemon of
// its own user.
TEST_F(DaemonTest, ALockFileThatIsNotTheUsersOwnIsRefused) {
    // make puts the lock file in place and tells whether it could; says is the end of the line the
    // daemon must log.
    struct Row {
        const char* name;
        std::function<bool(const std::string&)> make;
        const char* says;
    };
    const Row rows[] = {
        {"a FIFO, never waited on",
         [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; },
         "not a regular file\n"},
        {"another user's file",
         [](const std::string& path) {
             // The stream is closed by the end of this statement, before the file is given away.
             // The expected text can name uid 0 because this row is run for root alone.
             std::ofstream(path) << "4242\n";
             return chown(path.c_str(), 65534, 65534) == 0;
         },
         "it belongs to uid 65534, not to uid 0\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string_view(row.name) == "another user's file" && geteuid() != 0) {
            continue;  // only root can give a file away
        }
        ASSERT_TRUE(row.make(socket_ + ".lock"));
        Daemon daemon(socket_);
        // Opening a FIFO for reading can block until a writer comes; a daemon stuck there would
        // fail this bounded wait.
        std::optional<int> status = daemon.WaitForExit();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
        EXPECT_TRUE(daemon.WaitForLog(row.says)) << daemon.log();
        EXPECT_FALSE(Exists(socket_)) << "nothing served";
        // The refused start must have left the file alone, or unlink fails. The path also has to
        // be free for the next row.
        ASSERT_EQ(unlink((socket_ + ".lock").c_str()), 0);
    }
}

TEST_F(DaemonTest, AHalfSentRequestHoldsUpNoOne) {
    Daemon daemon(socket_);
    ASSERT_TRUE(daemon.WaitReady(socket_)) << daemon.log();
    wire::CallRequest request;
    request.regs = kStatusOfPort0;
    Bytes frame = wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(request));
    // The whole header and 3 bytes of the payload, so the daemon knows how much is still to come
    // and has to keep the piece until the rest arrives.
    std::size_t half = wire::kHeaderBytes + 3;

    Client slow(socket_);
    Client quick(socket_);
    ASSERT_TRUE(slow.Send({frame.data(), half}));
    EXPECT_TRUE(quick.Call(kStatusOfPort0));
    ASSERT_TRUE(slow.Send({frame.data() + half, frame.size() - half}));
    EXPECT_TRUE(slow.ReceiveCall());
}

TEST_F(DaemonTest, AClientSendingGarbageIsDroppedAndTheOthersAreServed) {
    Daemon daemon(socket_);
    ASSERT_TRUE(daemon.WaitReady(socket_)) << daemon.log();
    Client good(socket_);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"bad magic", Bytes(wire::kHeaderBytes, 'G')},
        {"unknown kind", wire::EncodeHeader({static_cast<wire::Kind>(9), wire::Status::Ok, 0})},
        // Dropped on its header: the daemon does not wait for 80 KiB.
        {"oversize length",
         wire::EncodeHeader({wire::Kind::Call, wire::Status::Ok,
                             static_cast<std::uint32_t>(wire::kMaxPayloadBytes + 1)})},
        {"call that does not decode",
         wire::Frame(wire::Kind::Call, wire::Status::Ok, Bytes{1, 2, 3})},
        {"peek that does not decode", wire::Frame(wire::Kind::Peek, wire::Status::Ok, Bytes{1})},
    };
    for (const Case& c : cases) {
        // Everything logged so far is skipped, so the wait and the checks below see this case's
        // line alone.
        std::size_t before = daemon.log().size();
        Client bad(socket_);
        ASSERT_TRUE(bad.Send(c.bytes)) << c.name;
        EXPECT_EQ(bad.NoticeThenClose(), wire::Status::BadRequest) << c.name;
        EXPECT_TRUE(good.Call(kStatusOfPort0)) << c.name;
        ASSERT_TRUE(daemon.WaitForLog("\n", before)) << c.name;
        std::string logged = daemon.log().substr(before);
        EXPECT_EQ(logged.rfind("portbiosd: dropped the client", 0), 0u) << c.name << ": " << logged;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.name << ": " << logged;
        EXPECT_EQ(logged.find("GGGG"), std::string::npos) << "the data is not logged";
    }
    Client newcomer(socket_);
    EXPECT_TRUE(newcomer.Call(kStatusOfPort0));
}

// A receive on a quiet line waits for its time-out: meanwhile the daemon
// serves everyone else, and a client that gives up does it no harm.
TEST_F(DaemonTest, AWaitingCallHoldsUpNoOneAndMayBeAbandoned) {
    Daemon daemon(socket_);
    ASSERT_TRUE(daemon.WaitReady(socket_)) << daemon.log();
    const wire::CpuRegisters receive_on_port0 = {0x0200, 0, 0, 0, 0, 0, 0, 0x2000, 0x2000, 0};

    Client waiting(socket_);
    Clock::time_point sent = Clock::now();
    ASSERT_TRUE(waiting.SendCall(receive_on_port0));
    Client other(socket_);
    ASSERT_TRUE(other.Call(kStatusOfPort0));
    // Looked at first and timed after, so checked_after covers the look and a short time proves
    // that it was early.
    bool answered_early = waiting.AnswerWaiting();
    auto checked_after = Clock::now() - sent;
    std::optional<wire::CpuRegisters> received = waiting.ReceiveCall();
    ASSERT_TRUE(received);
    ASSERT_NE(received->ax >> 8, 0xFF) << "the receive failed instead of waiting";
    // The receive waits a whole time-out; unless this machine took about that
    // long to serve the other call, it cannot have been answered already.
    if (checked_after < std::chrono::milliseconds(250)) {
        EXPECT_FALSE(answered_early);
    }

    Client leaving(socket_);
    ASSERT_TRUE(leaving.SendCall(receive_on_port0));
    leaving.Close();
    Client after(socket_);
    EXPECT_TRUE(after.Call(kStatusOfPort0));
    // A second receive on the same port must get an answer too, though the abandoned one may still
    // be waiting there.
    EXPECT_TRUE(after.Call(receive_on_port0));
}

// Two receives waiting with different limits on two quiet ports: the short
// one is answered at its own time, not when the long one runs out.
TEST_F(DaemonTest, TwoWaitingCallsAreEachAnsweredAtTheirOwnTime) {
    Daemon daemon(socket_);
    ASSERT_TRUE(daemon.WaitReady(socket_)) << daemon.log();
    // AH 21 sets the limit of the port in DX, the fourth value, to AL in steps of 10 ms: 0xFF is
    // 255 steps, 2.55 s, and 0x0A is 10 steps, 100 ms.
    const wire::CpuRegisters long_time_out = {0x21FF, 0, 0, 2, 0, 0, 0, 0x2000, 0x2000, 0};
    const wire::CpuRegisters short_time_out = {0x210A, 0, 0, 4, 0, 0, 0, 0x2000, 0x2000, 0};
    const wire::CpuRegisters receive_on_port2 = {0x0200, 0, 0, 2, 0, 0, 0, 0x2000, 0x2000, 0};
    const wire::CpuRegisters receive_on_port4 = {0x0200, 0, 0, 4, 0, 0, 0, 0x2000, 0x2000, 0};
    Client waits_long(socket_);
    Client waits_short(socket_);
    ASSERT_TRUE(waits_long.Call(long_time_out));    // 2.55 s
    ASSERT_TRUE(waits_short.Call(short_time_out));  // 100 ms

    // The long wait starts first, so a daemon that served its calls in turn would answer the short
    // one after more than 2 s.
    ASSERT_TRUE(waits_long.SendCall(receive_on_port2));
    const Clock::time_point sent = Clock::now();
    std::optional<wire::CpuRegisters> timed_out = waits_short.Call(receive_on_port4);
    const auto waited = Clock::now() - sent;
    ASSERT_TRUE(timed_out);
    // The mask keeps the top bit of AH, the time-out mark, and all of AL, the character; the other
    // bits of AH are not compared.
    EXPECT_EQ(timed_out->ax & 0x80FF, 0x8000) << "a time-out with no character";
    // 100 ms, with room for a slow machine, and far from 2.55 s.
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_FALSE(waits_long.AnswerWaiting()) << "the long wait is not over yet";

    std::optional<wire::CpuRegisters> long_over = waits_long.ReceiveCall();
    ASSERT_TRUE(long_over);
    EXPECT_EQ(long_over->ax & 0x80FF, 0x8000);
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(2550));
}

TEST_F(DaemonTest, AClientOfAnotherUserIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kNobody = 65534;
    // Another user needs search permission on the folder to reach the socket in it.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    Daemon daemon(socket_);
    ASSERT_TRUE(daemon.WaitReady(socket_)) << daemon.log();
    // Open the socket to everyone, so that only the credential check stands
    // in the way.
    ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors: it holds copies of the Daemon and
    // TempDir objects, whose clean-up belongs to the parent. An EXPECT that fails in the child is
    // not counted by the parent, so the result travels in the exit status.
    if (child == 0) {
        // The group goes first: after setuid the process has no right left to change it.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
        Client stranger(socket_);
        std::optional<wire::Status> notice = stranger.NoticeThenClose();
        _exit(!notice ? 11 : *notice == wire::Status::Refused ? 0 : 12);
    }
    std::optional<int> status = rig::WaitForChild(child, kBoundMs);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "10 no setuid, 11 no notice, 12 another notice";
    EXPECT_TRUE(daemon.WaitForLog("portbiosd: refused a client of uid 65534\n")) << daemon.log();
    Client own(socket_);
    EXPECT_TRUE(own.Call(kStatusOfPort0));
}

TEST_F(DaemonTest, TheCommandLineIsChecked) {
    struct Case {
        std::vector<std::string> args;
        int exit_status;
        const char* says;
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "portbiosd: unknown option '--bogus'\n"},
        {{"--foreground", "--socket"}, 2, "needs a value"},
        {{"--foreground", "--socket="}, 2, "needs a value"},
        {{"--foreground=yes"}, 2, "takes no value"},
        {{"--ready-fd", "three"}, 2, "takes a descriptor number, not 'three'"},
        {{"--ready-fd", "3", "--foreground"}, 2, "exclude each other"},
        {{"--ready-fd", "900"}, 2, "portbiosd: --ready-fd 900: Bad file descriptor\n"},
        {{"--help"}, 0, ""},
    };
    for (const Case& c : cases) {
        Daemon daemon(socket_, c.args);
        std::optional<int> status = daemon.WaitForExit();
        ASSERT_TRUE(status) << c.args[0];
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exit_status) << c.args[0];
        // An empty text means that nothing is checked beyond the exit status, as for --help.
        if (*c.says) {
            EXPECT_TRUE(daemon.WaitForLog(c.says)) << daemon.log();
        }
    }
    EXPECT_FALSE(Exists(socket_));
}

}  // namespace
}  // namespace daemon_server_test
