// A channel bound to a port on a real device server: ser2net serving a
// pseudo-terminal on loopback, started and stopped by the test. The test
// holds the pty and checks at its far end what the programs did through the
// network channel, and that what it writes there reaches them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/serve_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace rfc2217_ser2net_test {
namespace {

namespace wire = portbios::wire;
using Clock = std::chrono::steady_clock;

constexpr const char* kSer2net = "/usr/sbin/ser2net";

bool Listening(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return up;
}

using rig::Eventually;

class NetworkChannelOnSer2net : public testing::Test {
protected:
    void SetUp() override {
        if (access(kSer2net, X_OK) != 0) GTEST_SKIP() << "ser2net is not installed";
        ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal";
        port_ = rig::FreeTcpPort();
        config_path_ = dir_.File("ser2net.yaml");
        std::ofstream(config_path_)
            << "connection: &net0\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port_ << "\n  connector: serialdev,"
            << pty_.path() << ",9600n81,local\n";
        ASSERT_TRUE(StartServer());
        daemon_.emplace(
            std::vector<std::string>{"--bind", "0=rfc2217://127.0.0.1:" + std::to_string(port_)});
        ASSERT_TRUE(daemon_->Ready()) << daemon_->Log();
    }

    void TearDown() override {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop()) << daemon_->Log();
        }
        StopServer();
    }

    testing::AssertionResult StartServer() {
        rig::SpawnRequest launch;
        launch.path = kSer2net;
        launch.args = {"-n", "-u", "-c", config_path_, "-P", dir_.File("ser2net.pid")};
        std::string error;
        const std::optional<pid_t> pid = rig::Spawn(launch, error);
        if (!pid) return testing::AssertionFailure() << "ser2net: " << error;
        server_pid_ = *pid;
        if (!Eventually([this] { return Listening(port_); })) {
            return testing::AssertionFailure() << "ser2net does not listen on " << port_;
        }
        return testing::AssertionSuccess();
    }

    void StopServer() {
        if (server_pid_ > 0) rig::StopChild(server_pid_);
        server_pid_ = -1;
    }

    rig::PipedResult Run(const std::string& program, const std::string& input) {
        rig::PipedResult result;
        EXPECT_TRUE(rig::RunPiped(program, input, daemon_->ProgramOptions(), result)) << program;
        EXPECT_EQ(result.exit_code, 0) << program << ": " << result.err;
        return result;
    }

    // AH of 0x03 on port 0.
    std::optional<std::uint8_t> StatusAh() {
        rig::PortBiosClient client(daemon_->SocketPath());
        const std::optional<wire::CpuRegisters> out =
            client.Call(wire::CpuRegisters{.ax = 0x0300, .dx = 0});
        if (!out) return std::nullopt;
        return static_cast<std::uint8_t>(out->ax >> 8);
    }

    // What the far end of the pty has received, waiting for `count` bytes.
    std::string ReadFarEnd(std::size_t count) {
        std::string got;
        Eventually([&] {
            char chunk[512];
            const ssize_t n = read(pty_.master(), chunk, sizeof chunk);
            if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
            return got.size() >= count;
        });
        return got;
    }

    rig::TempDir dir_;
    // ser2net sets the line up as its configuration says.
    rig::PtyPair pty_{{.raw = false}};
    std::uint16_t port_ = 0;
    std::string config_path_;
    pid_t server_pid_ = -1;
    std::optional<rig::Daemon> daemon_;
};

TEST_F(NetworkChannelOnSer2net, Svc04SettingsReachThePty) {
    // No break, no parity, two stop bits, 8 data bits, 38400.
    const rig::PipedResult result = Run("svc04", "0\nnn28j");
    EXPECT_NE(result.out.find("Return - AH : 60"), std::string::npos) << result.out;
    termios settings{};
    EXPECT_TRUE(Eventually([&] {
        return tcgetattr(pty_.slave(), &settings) == 0 && cfgetospeed(&settings) == B38400 &&
               (settings.c_cflag & CSTOPB) != 0;
    })) << "speed "
        << cfgetospeed(&settings) << ", cflag " << settings.c_cflag;
    // Read back as the channel holds them.
    const rig::PipedResult report = Run("svc0c", "0\n");
    EXPECT_NE(report.out.find("Baud      : 38400"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("Stop Bits : 2"), std::string::npos) << report.out;
}

TEST_F(NetworkChannelOnSer2net, BlocksCrossBothWays) {
    // svc0e's pattern, blank to tilde.
    const rig::PipedResult written = Run("svc0e", "0\nan5f\nr");
    EXPECT_NE(written.out.find("Return - AX : 005F"), std::string::npos) << written.out;
    std::string pattern;
    for (char c = ' '; c <= '~'; ++c) pattern += c;
    EXPECT_EQ(ReadFarEnd(pattern.size()), pattern);

    // 0xFF is Telnet's escape: it must arrive as one byte.
    const std::string far =
        "ab\xff\xff"
        "c";
    ASSERT_EQ(write(pty_.master(), far.data(), far.size()), static_cast<ssize_t>(far.size()));
    rig::PortBiosClient client(daemon_->SocketPath());
    EXPECT_TRUE(Eventually([&] {
        const std::optional<wire::CpuRegisters> out =
            client.Call(wire::CpuRegisters{.ax = 0x0A00, .dx = 0});
        return out && out->ax == far.size();
    }));
    const rig::PipedResult read_back = Run("svc0f", "0\n100\nh");
    EXPECT_NE(read_back.out.find("Return - AX : 0005"), std::string::npos) << read_back.out;
    EXPECT_NE(read_back.out.find("61 62 FF FF 63"), std::string::npos) << read_back.out;
}

TEST_F(NetworkChannelOnSer2net, WhatAPtyCannotDoFailsAndABreakIsCarried) {
    // A pty has no modem lines: the server does not answer DTR and RTS.
    const rig::PipedResult lines = Run("svc05", "0\nwb");
    EXPECT_NE(lines.out.find("Return - AH : FF"), std::string::npos) << lines.out;
    const rig::PipedResult broke = Run("svc07", "0\n1\n");
    EXPECT_NE(broke.out.find("Return - AH : 60"), std::string::npos) << broke.out;
}

// A reset waits for ser2net's answers: once it has returned, the pty is
// back at 9600 with one stop bit. ser2net does not answer DTR and RTS on a
// pty, and the reset says so.
TEST_F(NetworkChannelOnSer2net, AResetReturnsOnceTheServerHasAnswered) {
    Run("svc04", "0\nnn28j");  // 38400, two stop bits
    termios settings{};
    ASSERT_TRUE(Eventually([&] {
        return tcgetattr(pty_.slave(), &settings) == 0 && cfgetospeed(&settings) == B38400;
    }));
    const rig::PipedResult reset = rig::RunPortbiosd(daemon_->SocketPath(), {"reset", "0"});
    ASSERT_EQ(tcgetattr(pty_.slave(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), B9600);
    EXPECT_EQ(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(reset.exit_code, 1);
    EXPECT_EQ(reset.err,
              "portbiosd: port 0: its device did not take the defaults: the server did not "
              "answer DTR and RTS within 1000 ms\n");
}

TEST_F(NetworkChannelOnSer2net, AServerThatGoesAwayIsAFaultUntilItIsBack) {
    // Idle once the server has taken what the channel sent it on connecting.
    ASSERT_TRUE(Eventually([&] { return StatusAh() == std::optional<std::uint8_t>(0x60); }));
    StopServer();
    EXPECT_TRUE(Eventually([&] { return StatusAh() == std::optional<std::uint8_t>(0xFF); }));
    // The daemon's log is read on a thread of the rig's: the fault's line may
    // reach the test after the status that shows the fault.
    const std::string server = "rfc2217://127.0.0.1:" + std::to_string(port_);
    EXPECT_TRUE(Eventually([&] { return daemon_->Log().find(server) != std::string::npos; }))
        << daemon_->Log();
    ASSERT_TRUE(StartServer());
    EXPECT_TRUE(Eventually([&] { return StatusAh() == std::optional<std::uint8_t>(0x60); }))
        << daemon_->Log();
    // The port has its settings back: bytes cross again.
    Run("svc0e", "0\nan5f\nr");
    EXPECT_EQ(ReadFarEnd(0x5F).size(), 0x5Fu);
}

}  // namespace
}  // namespace rfc2217_ser2net_test
