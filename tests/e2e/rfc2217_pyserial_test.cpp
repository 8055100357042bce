// A channel bound to a port on a second, different device server: pyserial's
// RFC 2217 server side serving a pseudo-terminal (rfc2217_pyserial_server.py
// beside this file), started and stopped by the test. That server answers
// fewer commands than ser2net (no receive flow mode, no DSR or DCD transmit
// flow), and reports how its port stands in a file, which the test reads to
// see what the channel asked of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace rfc2217_pyserial_test {
namespace {

namespace wire = portbios::wire;
using Clock = std::chrono::steady_clock;

constexpr const char* kPython = "/usr/bin/python3";
constexpr std::chrono::milliseconds kAnswerLimit{1000};  // the daemon's, for a server's answer
// A change the server answers is done well within that.
constexpr std::chrono::milliseconds kPrompt{500};

using rig::Eventually;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether Debian's pyserial is there for the system's Python.
bool PyserialInstalled() {
    rig::SpawnRequest probe;
    probe.path = kPython;
    probe.args = {"-c", "import serial.rfc2217"};
    std::string error;
    const std::optional<pid_t> pid = rig::Spawn(probe, error);
    if (!pid) return false;
    const std::optional<int> status = rig::WaitForChild(*pid, rig::kWaitBoundMs);
    if (!status) rig::StopChild(*pid);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

class NetworkChannelOnPyserial : public testing::Test {
protected:
    void SetUp() override {
        if (access(kPython, X_OK) != 0 || !PyserialInstalled()) {
            GTEST_SKIP() << "pyserial (python3-serial) is not installed";
        }
        ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal";
        ASSERT_TRUE(StartServer());
        daemon_.emplace(std::vector<std::string>{"--bind", "0=rfc2217://127.0.0.1:" + port_});
        ASSERT_TRUE(daemon_->Ready()) << daemon_->Log();
        // Connected once a call on the port is served.
        ASSERT_TRUE(Eventually([&] {
            const std::optional<std::uint8_t> ah = CallAh(0x0300);
            return ah && *ah != 0xFF;
        })) << daemon_->Log()
            << ServerLog();
    }

    void TearDown() override {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop()) << daemon_->Log();
        }
        if (server_pid_ > 0) rig::StopChild(server_pid_);
    }

    testing::AssertionResult StartServer() {
        const std::string ready = dir_.File("ready");
        rig::SpawnRequest launch;
        launch.path = kPython;
        launch.args = {std::string(SUITE_SOURCE_DIR) + "/tests/e2e/rfc2217_pyserial_server.py",
                       "--tty",
                       pty_.path(),
                       "--ready",
                       ready,
                       "--state",
                       state_path_};
        log_fd_ =
            open(dir_.File("server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        launch.stderr_fd = log_fd_;
        std::string error;
        const std::optional<pid_t> pid = rig::Spawn(launch, error);
        close(log_fd_);
        if (!pid) return testing::AssertionFailure() << "the pyserial server: " << error;
        server_pid_ = *pid;
        if (!Eventually([&] {
                port_ = ReadWhole(ready);
                return !port_.empty() && port_.back() == '\n';
            })) {
            return testing::AssertionFailure() << "the pyserial server is not ready" << ServerLog();
        }
        port_.pop_back();
        return testing::AssertionSuccess();
    }

    std::string ServerLog() const {
        return "\nthe server's log:\n" + ReadWhole(dir_.File("server.log"));
    }

    // How the server's port stands: NAME=VALUE pairs.
    std::map<std::string, std::string> ServerState() const {
        std::map<std::string, std::string> state;
        std::istringstream pairs(ReadWhole(state_path_));
        std::string pair;
        while (pairs >> pair) {
            const std::size_t equals = pair.find('=');
            if (equals != std::string::npos)
                state[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
        return state;
    }

    // Waits, bounded, until the server's port holds every pair of `wanted`.
    testing::AssertionResult ServerHolds(const std::map<std::string, std::string>& wanted,
                                         int bound_ms = rig::kWaitBoundMs) const {
        auto holds = [&] {
            const std::map<std::string, std::string> state = ServerState();
            for (const auto& [name, value] : wanted) {
                const auto found = state.find(name);
                if (found == state.end() || found->second != value) return false;
            }
            return true;
        };
        if (Eventually(holds, std::chrono::milliseconds(bound_ms)))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the server holds " << ReadWhole(state_path_);
    }

    std::optional<wire::CpuRegisters> Call(wire::CpuRegisters regs) {
        rig::PortBiosClient client(daemon_->SocketPath());
        return client.Call(regs);
    }

    std::optional<std::uint8_t> CallAh(std::uint16_t ax, std::uint16_t bx = 0) {
        const std::optional<wire::CpuRegisters> out = Call({.ax = ax, .bx = bx, .dx = 0});
        if (!out) return std::nullopt;
        return static_cast<std::uint8_t>(out->ax >> 8);
    }

    rig::PipedResult Run(const std::string& program, const std::string& input) {
        rig::PipedResult result;
        EXPECT_TRUE(rig::RunPiped(program, input, daemon_->ProgramOptions(), result)) << program;
        EXPECT_EQ(result.exit_code, 0) << program << ": " << result.err;
        return result;
    }

    rig::TempDir dir_;
    rig::PtyPair pty_{{.raw = false}};
    std::string state_path_ = dir_.File("state");
    std::string port_;
    int log_fd_ = -1;
    pid_t server_pid_ = -1;
    std::optional<rig::Daemon> daemon_;
};

// The channel starts with DTR and RTS high; the server's port (low until a
// client raises them) must be told so on connecting.
TEST_F(NetworkChannelOnPyserial, ConnectingPutsTheChannelsOwnLevelsOnTheServer) {
    EXPECT_TRUE(ServerHolds({{"dtr", "1"}, {"rts", "1"}, {"baud", "9600"}})) << ServerLog();
    const rig::PipedResult read = Run("svc05", "0\nr");
    EXPECT_NE(read.out.find("BL: 03"), std::string::npos) << read.out;
    // And each level goes as it is written.
    const rig::PipedResult written = Run("svc05", "0\nwb");
    EXPECT_NE(written.out.find("BL: 01"), std::string::npos) << written.out;
    EXPECT_TRUE(ServerHolds({{"dtr", "1"}, {"rts", "0"}}));
}

// Every flow mode is one the server carries out (transmit) or the channel
// does itself (receive): the server is asked only for its transmit mode, and
// a mode it stays silent on is refused and the one before sent back.
TEST_F(NetworkChannelOnPyserial, FlowModesAskTheServerOnlyForWhatItCarriesOut) {
    struct Case {
        const char* what;
        std::uint8_t software;  // BH
        std::uint8_t hardware;  // BL
        bool taken;
        const char* xonxoff;  // what the server then holds
        const char* rtscts;
    };
    const Case cases[] = {
        {"transmit XON/XOFF", 0x01, 0x00, true, "1", "0"},
        {"receive XON/XOFF", 0x02, 0x00, true, "0", "0"},
        {"both XON/XOFF", 0x03, 0x00, true, "1", "0"},
        {"receive RTS", 0x00, 0x02, true, "0", "0"},
        {"receive DTR", 0x00, 0x01, true, "0", "0"},
        {"receive DTR and RTS", 0x00, 0x03, true, "0", "0"},
        {"transmit CTS", 0x00, 0x10, true, "0", "1"},
        // The server does not answer DSR or DCD flow: refused at the
        // answer's limit, and the CTS flow before it stays.
        {"transmit DSR", 0x00, 0x20, false, "0", "1"},
        {"transmit DCD", 0x00, 0x80, false, "0", "1"},
        {"none", 0x00, 0x00, true, "0", "0"},
    };
    std::uint16_t held = 0;  // 0x0C's AX: software flow, hardware flow
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point asked = Clock::now();
        const std::optional<std::uint8_t> ah =
            CallAh(0x1E00, static_cast<std::uint16_t>(c.software << 8 | c.hardware));
        const auto took = Clock::now() - asked;
        ASSERT_TRUE(ah);
        EXPECT_EQ(*ah == 0xFF, !c.taken);
        if (c.taken) {
            EXPECT_LT(took, kPrompt);
            held = static_cast<std::uint16_t>(c.software << 8 | c.hardware);
        } else {
            EXPECT_GE(took, kAnswerLimit);
        }
        EXPECT_TRUE(ServerHolds({{"xonxoff", c.xonxoff}, {"rtscts", c.rtscts}}));
        const std::optional<wire::CpuRegisters> report = Call({.ax = 0x0C00, .dx = 0});
        ASSERT_TRUE(report);
        EXPECT_EQ(report->ax, held) << "the flow the channel holds";
    }
    // Without flow, the far end's XON and XOFF are data again.
    const std::string far = "\x11\x13x";
    ASSERT_EQ(write(pty_.master(), far.data(), far.size()), static_cast<ssize_t>(far.size()));
    EXPECT_TRUE(Eventually([&] {
        const std::optional<wire::CpuRegisters> count = Call({.ax = 0x0A00, .dx = 0});
        return count && count->ax == far.size();
    }));
}

TEST_F(NetworkChannelOnPyserial, AResetIsTakenWhenTheServerHasReset) {
    // Transmit XON/XOFF, receive RTS.
    ASSERT_NE(CallAh(0x1E00, 0x0102), std::optional<std::uint8_t>(0xFF));
    // 8N1 at 19200.
    const std::optional<wire::CpuRegisters> set = Call({.ax = 0x0400, .cx = 0x0308, .dx = 0});
    ASSERT_TRUE(set);
    ASSERT_NE(set->ax >> 8, 0xFF);
    ASSERT_TRUE(ServerHolds({{"baud", "19200"}, {"xonxoff", "1"}}));
    const Clock::time_point asked = Clock::now();
    const rig::PipedResult reset = Run("svc11", "0\n");
    EXPECT_NE(reset.out.find("Return - AH : "), std::string::npos) << reset.out;
    EXPECT_EQ(reset.out.find("Return - AH : FF"), std::string::npos) << reset.out;
    EXPECT_LT(Clock::now() - asked, kAnswerLimit);
    EXPECT_TRUE(ServerHolds({{"baud", "9600"},
                             {"xonxoff", "0"},
                             {"rtscts", "0"},
                             {"dtr", "1"},
                             {"rts", "1"},
                             {"break", "0"}}));
}

}  // namespace
}  // namespace rfc2217_pyserial_test
