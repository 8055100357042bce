// Port 0 served as plain bytes over TCP, opened by socat and by a Python
// socket, each started and stopped by the test: every byte value crosses
// as it is both ways at the line's rate, the client's DTR and RTS are the
// port's while it is on, and `status` says what each served port is and
// who is on it (a pty's lines dark until a program holds it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/serve_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace serve_tcp_test {
namespace {

namespace wire = portbios::wire;
constexpr const char* kSocat = "/usr/bin/socat";
constexpr const char* kPython = "/usr/bin/python3";

// Connects to the port given, says its own address, sends every byte value
// once, then prints in hex the first 256 bytes it is sent and the steady
// clock's time (CLOCK_MONOTONIC, the test's too) when the last came; holds
// the connection until its input ends.
constexpr const char* kClientScript = R"py(
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
print("%s:%d" % s.getsockname(), flush=True)
s.sendall(bytes(range(256)))
got = b""
while len(got) < 256:
    chunk = s.recv(4096)
    if not chunk:
        break
    got += chunk
print(got.hex(), "%.6f" % time.monotonic(), flush=True)
sys.stdin.read()
)py";

// A child with its standard input and output on pipes of the test's.
class Piped {
public:
    Piped(const std::string& path, const std::vector<std::string>& args) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        rig::SpawnRequest launch;
        launch.path = path;
        launch.args = args;
        launch.env = {"PATH=/usr/bin:/bin"};
        launch.stdin_fd = in[0];
        launch.stdout_fd = out[1];
        std::string error;
        const std::optional<pid_t> pid = rig::Spawn(launch, error);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (pid) pid_ = *pid;
    }
    ~Piped() {
        EndInput();
        if (pid_ > 0) rig::StopChild(pid_);
        if (from_ >= 0) close(from_);
    }
    Piped(const Piped&) = delete;
    Piped& operator=(const Piped&) = delete;

    bool started() const { return pid_ > 0; }
    bool Write(const std::string& bytes) {
        return write(to_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void EndInput() {
        if (to_ >= 0) close(to_);
        to_ = -1;
    }
    // Waits, bounded, until its output holds `text`.
    bool Said(const std::string& text) {
        return ReadUntil([&] { return heard_.find(text) != std::string::npos; });
    }
    // All it wrote so far.
    const std::string& heard() const { return heard_; }
    // Its line `index` (0 the first), waited for, bounded.
    std::optional<std::string> Line(std::size_t index) {
        std::size_t from = 0;
        std::size_t end = std::string::npos;
        const auto whole = [&] {
            from = 0;
            for (std::size_t i = 0; i < index; ++i) {
                from = heard_.find('\n', from);
                if (from == std::string::npos) return false;
                ++from;
            }
            end = heard_.find('\n', from);
            return end != std::string::npos;
        };
        if (!ReadUntil(whole)) return std::nullopt;
        return heard_.substr(from, end - from);
    }

private:
    // Reads what it writes until `holds`, within the bound.
    template <typename Holds>
    bool ReadUntil(Holds holds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
        while (!holds()) {
            pollfd entry{from_, POLLIN, 0};
            if (poll(&entry, 1, rig::MillisecondsLeft(deadline)) <= 0) return false;
            char chunk[4096];
            const ssize_t got = read(from_, chunk, sizeof chunk);
            if (got <= 0) return false;
            heard_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string heard_;
};

class ServedOverTcp : public testing::Test {
protected:
    void SetUp() override {
        daemon_.emplace(std::vector<std::string>{"--serve", "0=" + target_});
        ASSERT_TRUE(daemon_->Ready()) << daemon_->Log();
    }
    void TearDown() override {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop()) << daemon_->Log();
        }
    }

    std::optional<std::uint16_t> Call(std::uint16_t ax) {
        return rig::CallAx(daemon_->SocketPath(), ax);
    }
    bool Arrived(std::uint16_t count) {
        return rig::ReceiveBufferHolds(daemon_->SocketPath(), count);
    }
    std::string Status(const std::vector<std::string>& words) {
        return rig::RunPortbiosd(daemon_->SocketPath(), words).out;
    }
    // Port 0's CTS, DSR and DCD, as status shows them.
    bool Lit() {
        return Status({"status", "--json", "0"}).find(R"("cts":true,"dsr":true,"dcd":true)") !=
               std::string::npos;
    }
    bool Dark() {
        return Status({"status", "--json", "0"}).find(R"("cts":false,"dsr":false,"dcd":false)") !=
               std::string::npos;
    }
    std::string Run(const std::string& program, const std::string& input) {
        rig::PipedResult result;
        EXPECT_TRUE(rig::RunPiped(program, input, daemon_->ProgramOptions(), result)) << program;
        EXPECT_EQ(result.exit_code, 0) << program << ": " << result.err;
        return result.out;
    }

    std::uint16_t tcp_port_ = rig::FreeTcpPort();
    std::string target_ = "tcp://127.0.0.1:" + std::to_string(tcp_port_);
    std::optional<rig::Daemon> daemon_;
};

// A Python socket: its 256 byte values arrive on port 0 as they were sent,
// without errors, and port 0's 256 reach it as they are, no faster than
// 9600 bit/s;
// status names it as port 0's client while its lines are up.
TEST_F(ServedOverTcp, APythonSocketsBytesCrossAsTheyAreAtTheLinesRate) {
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    const auto wall_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const long long before_ms = wall_ms();
    Piped client(kPython, {"-c", kClientScript, std::to_string(tcp_port_)});
    ASSERT_TRUE(client.started());
    const std::optional<std::string> address = client.Line(0);
    ASSERT_TRUE(address) << client.heard();
    // Accepted by the time its bytes are there.
    ASSERT_TRUE(Arrived(256));
    const long long after_ms = wall_ms();
    for (int value = 0; value < 256; ++value) {
        const std::optional<std::uint16_t> got = Call(0x0200);
        ASSERT_TRUE(got);
        ASSERT_EQ(*got & 0xFF, value);
        ASSERT_EQ(*got & 0x0E00, 0) << "a line error on byte " << value;
    }
    const std::string served = Status({"status", "--served"});
    EXPECT_NE(served.find("0     tcp   127.0.0.1:" + std::to_string(tcp_port_)), std::string::npos)
        << served;
    EXPECT_NE(served.find(*address), std::string::npos) << served;
    EXPECT_TRUE(Lit()) << Status({"status", "--json", "0"});
    // Since when: the wall clock as it connected.
    const std::string json = Status({"status", "--json", "0"});
    const std::size_t since = json.find(R"("since_ms":)");
    ASSERT_NE(since, std::string::npos) << json;
    const long long since_ms = std::stoll(json.substr(since + 11));
    EXPECT_GE(since_ms, before_ms);
    EXPECT_LE(since_ms, after_ms);

    const auto sending = std::chrono::steady_clock::now();
    for (int value = 0; value < 256; ++value) {
        ASSERT_EQ(Call(static_cast<std::uint16_t>(0x0100 | value)).value_or(0x8000) & 0x8000, 0);
    }
    const std::optional<std::string> heard = client.Line(1);
    ASSERT_TRUE(heard) << client.heard();
    std::string every;
    for (int value = 0; value < 256; ++value) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", value);
        every += hex;
    }
    ASSERT_EQ(heard->substr(0, every.size()), every);
    // 255 characters of 10 bits after the first, at 9600 bit/s: 0.266 s.
    // 256 characters of 10 bits at 9600 bit/s take 0.267 s from the first
    // send: never less, however loaded the machine.
    const double last_s = std::stod(heard->substr(every.size() + 1));
    const double sent_s = std::chrono::duration<double>(sending.time_since_epoch()).count();
    EXPECT_GE(last_s - sent_s, 0.26) << "faster than the line";

    client.EndInput();
    EXPECT_TRUE(rig::Eventually([&] { return Dark(); })) << Status({"status", "--json", "0"});
    EXPECT_EQ(Status({"status", "--served", "--json"}),
              R"({"port":0,"served":{"kind":"tcp","at":"127.0.0.1:)" + std::to_string(tcp_port_) +
                  "\"}}\n");
}

// socat, as a user would run it: what svc0e sends shows on its output, and
// what it is given arrives in svc0f, without errors, with port 0 set to
// other settings than it started with: the far end follows them.
TEST_F(ServedOverTcp, SocatSeesWhatSvc0eSendsAndWhatItSendsReachesSvc0f) {
    if (access(kSocat, X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    Piped socat(kSocat, {"-", "TCP:127.0.0.1:" + std::to_string(tcp_port_)});
    ASSERT_TRUE(socat.started());
    ASSERT_TRUE(rig::Eventually([&] { return Lit(); })) << "socat never connected";
    {
        // 0x04: 19200 (rate 8), 7 bits (CH 2), even parity (BH 2), one stop.
        rig::PortBiosClient link(daemon_->SocketPath());
        const std::optional<wire::CpuRegisters> set =
            link.Call(wire::CpuRegisters{.ax = 0x0400, .bx = 0x0200, .cx = 0x0208, .dx = 0});
        ASSERT_TRUE(set && (set->ax & 0x8000) == 0);
    }
    const std::string sent = Run("svc0e", "0\nan5f\nr");
    EXPECT_NE(sent.find("Return - AX : 005F"), std::string::npos) << rig::Printable(sent);
    std::string pattern;
    for (char c = ' '; c <= '~'; ++c) pattern += c;
    EXPECT_TRUE(socat.Said(pattern)) << rig::Printable(socat.heard());

    ASSERT_TRUE(socat.Write("hey"));
    ASSERT_TRUE(Arrived(3));
    const std::string got = Run("svc0f", "0\n10\nh");
    EXPECT_NE(got.find("AX : 0003   DH : 60"), std::string::npos) << rig::Printable(got);
    EXPECT_NE(got.find("68 65 79"), std::string::npos) << rig::Printable(got);
}

// Every kind listed with where it is; a pty's lines are dark while no
// program holds it and lit while one does, and status says it is held.
TEST(ServedList, EachServedPortIsListedAndAPtyShowsWhetherItIsHeld) {
    const rig::TempDir dir;
    const std::string link = dir.File("ttyPB4");
    const std::string raw = std::to_string(rig::FreeTcpPort());
    const std::string rfc = std::to_string(rig::FreeTcpPort());
    rig::Daemon daemon({"--serve", "0=tcp://127.0.0.1:" + raw, "--serve",
                        "2=rfc2217://127.0.0.1:" + rfc, "--serve", "4=pty:" + link});
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    const auto status = [&](const std::vector<std::string>& words) {
        return rig::RunPortbiosd(daemon.SocketPath(), words).out;
    };
    const std::string listed = status({"status", "--served"});
    EXPECT_EQ(listed.rfind("PORT  KIND     AT ", 0), 0u) << listed;
    EXPECT_NE(listed.find("\n0     tcp      127.0.0.1:" + raw + " "), std::string::npos) << listed;
    EXPECT_NE(listed.find("\n2     rfc2217  127.0.0.1:" + rfc + " "), std::string::npos) << listed;
    EXPECT_NE(listed.find("\n4     pty      " + link + " "), std::string::npos) << listed;
    EXPECT_NE(listed.find(" /dev/pts/"), std::string::npos) << listed;
    const std::string json = status({"status", "--served", "--json"});
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 3) << json;
    const std::string table = status({"status", "0-4"});
    EXPECT_NE(table.find("\n4     pty " + link + " "), std::string::npos) << table;
    EXPECT_EQ(table.find("CLIENT"), std::string::npos) << "no one is on any port: " << table;

    const auto port4 = [&] { return status({"status", "--json", "4"}); };
    EXPECT_NE(port4().find(R"("cts":false,"dsr":false,"dcd":false)"), std::string::npos) << port4();
    const int program = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(program, 0);
    EXPECT_TRUE(rig::Eventually([&] {
        return port4().find(R"("cts":true,"dsr":true,"dcd":true)") != std::string::npos;
    })) << port4();
    EXPECT_NE(port4().find(R"("client":"held open")"), std::string::npos) << port4();
    EXPECT_NE(status({"status", "0-4"}).find("CLIENT"), std::string::npos);
    close(program);
    EXPECT_TRUE(rig::Eventually([&] {
        return port4().find(R"("cts":false,"dsr":false,"dcd":false)") != std::string::npos;
    })) << port4();
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace serve_tcp_test
