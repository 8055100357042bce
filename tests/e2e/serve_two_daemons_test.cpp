// A cable across two adapters: daemon B serves its port 3 over RFC 2217,
// daemon A binds its port 2 to it through its own network channel. Port 3's
// far end is then A's port 2 instead of its default partner.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/serve_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace serve_two_daemons_test {
namespace {

namespace wire = portbios::wire;

class TwoDaemonsCabled : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(b_.Ready()) << b_.Log();
        a_.emplace(std::vector<std::string>{"--bind",
                                            "2=rfc2217://127.0.0.1:" + std::to_string(tcp_port_)});
        ASSERT_TRUE(a_->Ready()) << a_->Log();
        // Connected once A's port 2 answers a status call.
        ASSERT_TRUE(rig::Eventually([&] { return Status(*a_, 2).has_value(); }));
    }

    void TearDown() override {
        // Empty when B was not ready and SetUp returned early. A stops first, while the server it
        // is connected to still runs.
        if (a_) {
            EXPECT_TRUE(a_->Stop()) << a_->Log();
        }
        EXPECT_TRUE(b_.Stop()) << b_.Log();
    }

    std::string Run(const rig::Daemon& daemon, const std::string& program,
                    const std::string& input) {
        rig::PipedResult result;
        EXPECT_TRUE(rig::RunPiped(program, input, daemon.ProgramOptions(), result)) << program;
        EXPECT_EQ(result.exit_code, 0) << program << ": " << result.err;
        return result.out;
    }

public:
    static std::optional<std::uint16_t> Call(const rig::Daemon& daemon, std::uint16_t ax,
                                             std::uint16_t port) {
        rig::PortBiosClient link(daemon.SocketPath());
        const std::optional<wire::CpuRegisters> out =
            link.Call(wire::CpuRegisters{.ax = ax, .dx = port});
        if (!out) return std::nullopt;
        // For a status call, FF in AH is a refusal and is reported as no answer, which is what
        // SetUp's wait for the connection relies on. Other calls are exempt, since a receive count
        // fills all of AX.
        if ((out->ax >> 8) == 0xFF && ax == 0x0300) return std::nullopt;
        return out->ax;
    }
    static std::optional<std::uint16_t> Status(const rig::Daemon& daemon, std::uint16_t port) {
        return Call(daemon, 0x0300, port);
    }

    static bool Arrived(const rig::Daemon& daemon, std::uint16_t port, std::uint16_t count) {
        // Waits for the exact count: too many bytes fail it just as too few do.
        return rig::Eventually(
            [&] { return Call(daemon, 0x0A00, port) == std::optional<std::uint16_t>(count); });
    }

protected:
    // Declared before b_, whose initializer already uses the number; SetUp gives A the same one.
    std::uint16_t tcp_port_ = rig::FreeTcpPort();
    rig::Daemon b_{{"--serve", "3=rfc2217://127.0.0.1:" + std::to_string(tcp_port_)}};
    std::optional<rig::Daemon> a_;
};

TEST_F(TwoDaemonsCabled, BlocksCrossBothWays) {
    // Five characters starting at space, hence 20 to 24 in B's buffer below.
    const std::string sent = Run(*a_, "svc0e", "2\nan5\nr");
    EXPECT_NE(sent.find("Return - AX : 0005"), std::string::npos) << rig::Printable(sent);
    ASSERT_TRUE(Arrived(b_, 3, 5));
    const std::string got = Run(b_, "svc0f", "3\n10\nh");
    EXPECT_NE(got.find("AX : 0005   DH : 60"), std::string::npos) << rig::Printable(got);
    EXPECT_NE(got.find("20 21 22 23 24"), std::string::npos) << rig::Printable(got);
    // Port 2 of B, port 3's default partner, has nothing.
    EXPECT_EQ(Call(b_, 0x0A00, 2), std::optional<std::uint16_t>(0));

    // The other direction, with a different count; the pattern starts again at space, so A reads
    // 20 21 22.
    Run(b_, "svc0e", "3\nan3\nr");
    ASSERT_TRUE(Arrived(*a_, 2, 3));
    const std::string back = Run(*a_, "svc0f", "2\n10\nh");
    EXPECT_NE(back.find("20 21 22"), std::string::npos) << rig::Printable(back);
}

TEST_F(TwoDaemonsCabled, LinesSetOnOneSideShowOnTheOther) {
    Run(*a_, "svc05", "2\nwb");  // A's port 2: DTR high, RTS low
    // The mask keeps AL's line states and drops the change bits in its low half. A0 is DCD (80)
    // and DSR (20), both following A's DTR, with CTS (10) low as A's RTS is.
    EXPECT_TRUE(rig::Eventually([&] { return (Status(b_, 3).value_or(0) & 0xF0) == 0xA0; }));
    const std::string seen = Run(b_, "svc03", "3\n\x1b");
    // The text stops after the A because the low digit holds change bits, which the status calls
    // polled above may already have taken.
    EXPECT_NE(seen.find("AH : 60   AL : A"), std::string::npos) << rig::Printable(seen);

    Run(b_, "svc05", "3\nwb");  // and B's port 3 the same
    EXPECT_TRUE(rig::Eventually([&] { return (Status(*a_, 2).value_or(0) & 0xF0) == 0xA0; }));
    Run(b_, "svc05", "3\nWA");  // both low
    // Here the awaited value is 0, so a missing answer becomes FF; a default of 0 would pass
    // without any status read.
    EXPECT_TRUE(rig::Eventually([&] { return (Status(*a_, 2).value_or(0xFF) & 0xF0) == 0; }));
}

TEST_F(TwoDaemonsCabled, SettingsThatDifferGiveLineErrors) {
    // A's port 2 at 19200 8N1; B's port 3 stays at 9600 8N1.
    const std::string set = Run(*a_, "svc04", "2\nnn18i");
    EXPECT_NE(set.find("Return - AH : 60"), std::string::npos) << rig::Printable(set);
    Run(*a_, "svc0e", "2\nan2\nr");
    ASSERT_TRUE(Arrived(b_, 3, 2));
    const std::string got = Run(b_, "svc0f", "3\n10\nh");
    // 68 is the 60 of an error-free read plus 08, the framing error. The parity error bit, 04,
    // stays clear because neither side uses parity.
    EXPECT_NE(got.find("DH : 68"), std::string::npos) << rig::Printable(got);
}

// A reset of a port on another daemon's served port puts the server's far
// end back too, and says it did.
TEST_F(TwoDaemonsCabled, AResetOfTheBoundPortReachesTheServer) {
    Run(*a_, "svc05", "2\nwb");  // DTR high, RTS low
    ASSERT_TRUE(rig::Eventually([&] { return (Status(b_, 3).value_or(0) & 0xF0) == 0xA0; }));
    const rig::PipedResult reset = rig::RunPortbiosd(a_->SocketPath(), {"reset", "2"});
    EXPECT_EQ(reset.exit_code, 0) << reset.err;
    EXPECT_EQ(reset.out, "port 2 is back at its defaults\n");
    // Both lines are back up at their defaults.
    EXPECT_TRUE(rig::Eventually([&] { return (Status(b_, 3).value_or(0) & 0xF0) == 0xB0; }));
}

// One daemon cabled to itself: a port bound to the place another of its
// ports is served on, over RFC 2217 and through a pty's link. The served
// place is there before the bound port opens it.
TEST(OneDaemonCabled, APortBoundToWhatTheSameDaemonServesCarriesData) {
    const rig::TempDir dir;
    const std::string tcp = "rfc2217://127.0.0.1:" + std::to_string(rig::FreeTcpPort());
    rig::Daemon daemon({"--serve", "3=" + tcp, "--bind", "2=" + tcp, "--serve",
                        "5=pty:" + dir.File("ttyPB5"), "--bind", "4=" + dir.File("ttyPB5")});
    ASSERT_TRUE(daemon.Ready()) << daemon.Log();
    for (const auto& [from, to] : {std::pair{"2", 3}, std::pair{"4", 5}}) {
        SCOPED_TRACE(from);
        rig::PipedResult result;
        ASSERT_TRUE(rig::RunPiped("svc0e", std::string(from) + "\nan5\nr", daemon.ProgramOptions(),
                                  result));
        EXPECT_NE(result.out.find("Return - AX : 0005"), std::string::npos)
            << rig::Printable(result.out);
        EXPECT_TRUE(TwoDaemonsCabled::Arrived(daemon, static_cast<std::uint16_t>(to), 5));
    }
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

}  // namespace
}  // namespace serve_two_daemons_test
