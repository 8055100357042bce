// Port 0 served over RFC 2217 and opened by pyserial's client, started and
// stopped by the test: the client is port 0's far end, with its settings,
// its lines, its breaks and the line's timing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/serve_client.h"
#include "tests/support/text.h"

namespace serve_pyserial_test {
namespace {

namespace wire = portbios::wire;

class ServedOverRfc2217 : public testing::Test {
protected:
    void SetUp() override {
        if (!rig::PySerial::Available()) GTEST_SKIP() << "python3-serial is not installed";
        daemon_.emplace(std::vector<std::string>{
            "--serve", "0=rfc2217://127.0.0.1:" + std::to_string(tcp_port_)});
        ASSERT_TRUE(daemon_->Ready()) << daemon_->Log();
        client_.emplace("rfc2217://127.0.0.1:" + std::to_string(tcp_port_));
        ASSERT_TRUE(client_->started());
    }

    void TearDown() override {
        client_.reset();
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop()) << daemon_->Log();
        }
    }

    std::string Run(const std::string& program, const std::string& input) {
        rig::PipedResult result;
        EXPECT_TRUE(rig::RunPiped(program, input, daemon_->ProgramOptions(), result)) << program;
        EXPECT_EQ(result.exit_code, 0) << program << ": " << result.err;
        return result.out;
    }

    std::optional<std::uint16_t> Call(std::uint16_t ax) {
        return rig::CallAx(daemon_->SocketPath(), ax);
    }

    // Waits, bounded, until `count` bytes wait in port 0's receive buffer.
    bool Arrived(std::uint16_t count) {
        return rig::ReceiveBufferHolds(daemon_->SocketPath(), count);
    }

    std::uint16_t tcp_port_ = rig::FreeTcpPort();
    std::optional<rig::Daemon> daemon_;
    std::optional<rig::PySerial> client_;
};

TEST_F(ServedOverRfc2217, TheClientsSettingsGiveErrorsUntilThePortMatchesThem) {
    ASSERT_EQ(client_->Ask("open 19200 7 E 1"), "ok");
    ASSERT_EQ(client_->Ask("write 414243"), "ok");
    ASSERT_TRUE(Arrived(3));
    // Port 0 is at 9600 8N1: every character is a framing and a parity error.
    const std::string mismatched = Run("svc0f", "0\n10\nh");
    EXPECT_EQ(rig::ReturnedField(mismatched, "AX : "), 3u) << rig::Printable(mismatched);
    EXPECT_EQ(rig::ReturnedField(mismatched, "DH : "), 0x6Cu) << rig::Printable(mismatched);
    // Latched until the status is read.
    EXPECT_EQ(Call(0x0300).value_or(0) >> 8, 0x6Cu);

    // svc04: no break, even parity, one stop bit, 7 data bits, 19200.
    const std::string set = Run("svc04", "0\nne17i");
    EXPECT_NE(set.find("Return - AH : 60"), std::string::npos) << rig::Printable(set);
    ASSERT_EQ(client_->Ask("write 444546"), "ok");
    ASSERT_TRUE(Arrived(3));
    const std::string matched = Run("svc0f", "0\n10\nh");
    EXPECT_EQ(rig::ReturnedField(matched, "AX : "), 3u) << rig::Printable(matched);
    EXPECT_EQ(rig::ReturnedField(matched, "DH : "), 0x60u) << rig::Printable(matched);
    EXPECT_NE(matched.find("44 45 46"), std::string::npos) << rig::Printable(matched);
}

TEST_F(ServedOverRfc2217, ABlockFromSvc0eReachesTheClientAtTheLineRate) {
    ASSERT_EQ(client_->Ask("open 9600 8 N 1"), "ok");
    constexpr unsigned kBytes = 4096;
    ASSERT_TRUE(client_->Send("read " + std::to_string(kBytes) + " 30"));
    const std::string sent = Run("svc0e", "0\nan1000\nr");
    ASSERT_EQ(rig::ReturnedField(sent, "AX : "), kBytes) << rig::Printable(sent);
    const std::optional<std::string> answer = client_->Answer(std::chrono::seconds(40));
    ASSERT_TRUE(answer);
    std::istringstream words(*answer);
    std::string hex;
    double elapsed_s = 0;
    words >> hex >> elapsed_s;
    ASSERT_EQ(hex.size(), 2 * kBytes) << *answer;
    for (unsigned i = 0; i < kBytes; ++i) {
        ASSERT_EQ(std::stoul(hex.substr(2 * i, 2), nullptr, 16), i % 95 + 32) << "byte " << i;
    }
    // From the first character's end to the last's: 4095 characters of ten
    // bits at 9600 (the whole block takes 4.27 s).
    const double nominal_s = (kBytes - 1) * 10.0 / 9600.0;
    EXPECT_LT(std::fabs(elapsed_s - nominal_s), nominal_s * 0.01)
        << elapsed_s << " s against " << nominal_s;
}

TEST_F(ServedOverRfc2217, TheClientsLinesArePort0sInputsAndPort0sLinesTheClients) {
    ASSERT_EQ(client_->Ask("open 9600 8 N 1"), "ok");
    // Port 0 raises DTR and RTS at its start; the client has raised its own.
    EXPECT_TRUE(rig::Eventually([&] { return client_->Ask("lines") == "1 1 1 0"; }));
    EXPECT_TRUE(rig::Eventually([&] { return (Call(0x0300).value_or(0) & 0xFF) != 0; }));
    Run("svc03", "0\n\x1b");  // takes the change bits of opening
    ASSERT_EQ(client_->Ask("dtr 0"), "ok");
    ASSERT_EQ(client_->Ask("rts 0"), "ok");
    // DSR, DCD and CTS low, each with its change bit.
    const std::string status = Run("svc03", "0\n\x1b");
    EXPECT_NE(status.find("AH : 60   AL : 0B"), std::string::npos) << rig::Printable(status);

    // svc05: port 0's DTR high and RTS low reach the client as DSR and CD.
    const std::string wrote = Run("svc05", "0\nwb");
    EXPECT_NE(wrote.find("Return - AH : 60"), std::string::npos) << rig::Printable(wrote);
    EXPECT_TRUE(rig::Eventually([&] { return client_->Ask("lines") == "0 1 1 0"; }))
        << client_->Ask("lines").value_or("no answer");
    Run("svc05", "0\nWA");
    EXPECT_TRUE(rig::Eventually([&] { return client_->Ask("lines") == "0 0 0 0"; }))
        << client_->Ask("lines").value_or("no answer");
}

TEST_F(ServedOverRfc2217, AClientsBreakLatchesBreakReceived) {
    ASSERT_EQ(client_->Ask("open 9600 8 N 1"), "ok");
    ASSERT_EQ(client_->Ask("break"), "ok");
    EXPECT_TRUE(rig::Eventually([&] { return (Call(0x0300).value_or(0) & 0x1000) != 0; }));
}

TEST_F(ServedOverRfc2217, ASecondClientIsToldThePortIsTaken) {
    ASSERT_EQ(client_->Ask("open 9600 8 N 1"), "ok");
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(tcp_port_);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string said;
    ASSERT_TRUE(rig::Eventually([&] {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 10) <= 0) return false;
        char chunk[256];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) said.append(chunk, static_cast<std::size_t>(got));
        return got <= 0;  // closed after its message
    }));
    close(fd);
    EXPECT_NE(said.find("port 0 is in use"), std::string::npos) << said;
    // The first client goes on.
    ASSERT_EQ(client_->Ask("write 5A"), "ok");
    EXPECT_TRUE(Arrived(1));
}

// A TCP port another process holds is that served port's fault: the daemon
// starts and serves programs, status shows the fault, and the port is served
// once the other process lets it go.
TEST(ServedPortFault, ATakenTcpPortIsShownAndTheRestOfTheAdapterStarts) {
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

    rig::Daemon daemon(
        {"--serve", "0=rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    EXPECT_NE(daemon.Log().find("cannot listen"), std::string::npos) << daemon.Log();
    const rig::PipedResult status = rig::RunPortbiosd(daemon.SocketPath(), {"status"});
    EXPECT_NE(status.out.find("cannot listen"), std::string::npos) << status.out;
    rig::PortBiosClient link(daemon.SocketPath());
    EXPECT_TRUE(link.Call(wire::CpuRegisters{.ax = 0x0300, .dx = 0})) << "port 0 answers";

    close(holder);
    EXPECT_TRUE(rig::Eventually([&] {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected =
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(client);
        return connected;
    }));
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace serve_pyserial_test
