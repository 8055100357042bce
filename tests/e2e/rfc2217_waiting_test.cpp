// A setting on a remote port waits for the device server's answer the way a
// receive waits for a character: pending, while the daemon serves everyone
// else. Against a server in the test's process that takes the connection
// and the COM port option and then answers no setting at all.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "portbios/rfc2217/messages.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/rfc2217_fake_server.h"

namespace rfc2217_waiting_test {
namespace {

namespace wire = portbios::wire;
namespace rfc2217 = portbios::rfc2217;
using Clock = std::chrono::steady_clock;
using Payload = rig::FakeRfc2217Server::Payload;

constexpr std::chrono::milliseconds kAnswerLimit{1000};  // the daemon's, for a server's answer

bool Sent(const rig::FakeRfc2217Server& server, const Payload& message) {
    for (const Payload& sent : server.Messages()) {
        if (sent == message) return true;
    }
    return false;
}

TEST(RemotePortWaiting, ASettingTheServerNeverAnswersHoldsUpNoOtherProgram) {
    rig::FakeRfc2217Server server;
    server.SetAnswerer([](const Payload&) -> std::optional<Payload> { return std::nullopt; });
    rig::Daemon daemon({"--bind", "0=" + server.Target()});
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    // Connected, and the channel's settings have gone out to the server.
    ASSERT_TRUE(server.WaitFor([](const rig::FakeRfc2217Server& s) {
        return Sent(s, rfc2217::SetStopSize(portbios::StopBits::One));
    }));
    server.ClearRecords();

    // One program sets the remote port's line: even parity, one stop bit,
    // 8 bits, 19200.
    auto setting = std::async(std::launch::async, [&daemon] {
        rig::PortBiosClient program(daemon.SocketPath());
        const Clock::time_point sent = Clock::now();
        const std::optional<wire::CpuRegisters> out =
            program.Call(wire::CpuRegisters{.ax = 0x0400, .bx = 0x0200, .cx = 0x0308, .dx = 0});
        return std::make_pair(out, Clock::now() - sent);
    });
    ASSERT_TRUE(server.WaitFor([](const rig::FakeRfc2217Server& s) {
        return Sent(s, rfc2217::SetBaudRate(19200));
    })) << daemon.Log();

    // Meanwhile another program's receive count on a simulated port is
    // answered at once.
    rig::PortBiosClient other(daemon.SocketPath());
    const Clock::time_point asked = Clock::now();
    const std::optional<wire::CpuRegisters> count =
        other.Call(wire::CpuRegisters{.ax = 0x0A00, .dx = 1});
    const auto took = Clock::now() - asked;
    ASSERT_TRUE(count);
    EXPECT_EQ(count->ax, 0);
    EXPECT_LT(took, std::chrono::milliseconds(50))
        << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";

    // The setting ends at its limit, refused, and the server is put back to
    // the settings the channel still holds.
    const auto [out, waited] = setting.get();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ax >> 8, 0xFF);
    EXPECT_GE(waited, kAnswerLimit);
    EXPECT_TRUE(server.WaitFor(
        [](const rig::FakeRfc2217Server& s) { return Sent(s, rfc2217::SetBaudRate(9600)); }));
    rig::PortBiosClient reader(daemon.SocketPath());
    const std::optional<wire::CpuRegisters> report =
        reader.Call(wire::CpuRegisters{.ax = 0x0C00, .dx = 0});
    ASSERT_TRUE(report);
    const std::optional<wire::CpuRegisters> simulated =
        reader.Call(wire::CpuRegisters{.ax = 0x0C00, .dx = 1});
    ASSERT_TRUE(simulated);
    EXPECT_EQ(report->bx, simulated->bx) << "parity and stop bits as they were";
    EXPECT_EQ(report->cx, simulated->cx) << "word length and rate as they were";
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// `portbiosd reset` of a remote port answers once the server has answered
// what the reset asked of it: it waits for a server that takes its time,
// and fails, saying so, when the server answers nothing.
TEST(RemotePortWaiting, AResetAnswersOnceTheServerHas) {
    rig::FakeRfc2217Server server;
    rig::Daemon daemon({"--bind", "0=" + server.Target()});
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    ASSERT_TRUE(server.WaitFor([](const rig::FakeRfc2217Server& s) {
        return Sent(s, rfc2217::SetStopSize(portbios::StopBits::One));
    }));
    const auto reset = [&daemon] {
        return std::async(std::launch::async, [&daemon] {
            return rig::RunPortbiosd(daemon.SocketPath(), {"reset", "0"});
        });
    };

    server.HoldAnswers();
    server.ClearRecords();
    std::future<rig::PipedResult> waiting = reset();
    ASSERT_TRUE(server.WaitFor([](const rig::FakeRfc2217Server& s) {
        return Sent(s, rfc2217::SetStopSize(portbios::StopBits::One));
    })) << daemon.Log();
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the reset answered before the server did";
    server.ReleaseAnswers();
    const rig::PipedResult answered = waiting.get();
    EXPECT_EQ(answered.exit_code, 0) << answered.err;
    EXPECT_EQ(answered.out, "port 0 is back at its defaults\n");
    // Every step of it reached the server before the answer: DTR and RTS
    // go only once the line's settings are answered.
    EXPECT_TRUE(Sent(server, rfc2217::SetControl(rfc2217::Control::RtsOn)));

    server.SetAnswerer([](const Payload&) -> std::optional<Payload> { return std::nullopt; });
    const Clock::time_point asked = Clock::now();
    const rig::PipedResult silent = reset().get();
    EXPECT_GE(Clock::now() - asked, kAnswerLimit);
    EXPECT_EQ(silent.exit_code, 1);
    EXPECT_EQ(silent.err,
              "portbiosd: port 0: its device did not take the defaults: the server did not "
              "answer rate, data size, parity and stop size within 1000 ms\n");
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace rfc2217_waiting_test
