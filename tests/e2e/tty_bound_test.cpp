// The programs against the real daemon with a port bound to a pseudo-terminal
// (portbiosd --bind): the test holds the master, the far end of the line, and
// a descriptor of the slave, to read the settings the kernel holds.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "portbios/termios/termios2.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/dialogue.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/text.h"

namespace tty_bound_test {
namespace {

namespace wire = portbios::wire;

// The scripts below type this number themselves as "8<enter>", so both must change together.
constexpr std::uint16_t kPort = 8;

struct Step {
    std::string wait_for;
    std::string keys;
};

// Each test gets its own pseudo-terminal and a daemon bound to its slave side. The settings are
// recorded before the daemon starts, so that they can be compared with what is left after its end.
// The daemon is optional so that a test can end it early and look at the line afterwards.
class TtyBound : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal";
        tcgetattr(pty_.slave(), &before_);
        rate_before_ = portbios::TtyRate(pty_.slave());
        daemon_.emplace(
            std::vector<std::string>{"--bind", std::to_string(kPort) + "=" + pty_.path()});
        ASSERT_TRUE(daemon_->Ready()) << daemon_->Log();
    }
    void TearDown() override {
        // Empty when a test has already ended the daemon, or when SetUp failed before starting it:
        // TearDown runs even then.
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop()) << daemon_->Log();
        }
    }

    // Runs `program` through the steps; its whole output.
    std::string Run(const std::string& program, const std::vector<Step>& steps) {
        rig::Dialogue run(program, daemon_->ProgramOptions());
        for (const Step& step : steps) {
            // EXPECT, because ASSERT returns without a value and cannot stand in a function that
            // returns a string; later steps still run after a failed one.
            EXPECT_TRUE(run.Answer(rig::PtyText(step.wait_for), step.keys));
        }
        EXPECT_TRUE(run.WaitExit());
        return run.Output();
    }

    std::optional<wire::CpuRegisters> Call(std::uint16_t ax) {
        rig::PortBiosClient client(daemon_->SocketPath());
        return client.Call(wire::CpuRegisters{.ax = ax, .dx = kPort});
    }

    // Waits, bounded, until `count` bytes wait in the port's receive buffer.
    bool Arrived(std::uint16_t count) {
        std::optional<wire::CpuRegisters> answer;
        rig::Eventually([&] { return !(answer = Call(0x0A00)) || answer->ax >= count; });
        return answer && answer->ax == count;
    }

    // What the far end reads within the bound, up to `count` bytes.
    std::string ReadFarEnd(std::size_t count) {
        std::string got;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{.fd = pty_.master(), .events = POLLIN, .revents = 0};
            // The short poll lets the loop look at the deadline about every 50 ms when nothing
            // comes; a time-out and an interrupted poll are handled alike.
            if (poll(&entry, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(pty_.master(), chunk, sizeof chunk);
            // The chunk is added whole, so the result can be longer than `count`, and a comparison
            // then shows the surplus.
            if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Declared before daemon_ and so destroyed after it: the terminal outlives the daemon bound to
    // it.
    rig::PtyPair pty_;
    termios before_{};
    std::optional<std::uint32_t> rate_before_;
    std::optional<rig::Daemon> daemon_;
};

TEST_F(TtyBound, Svc04SettingsAreTheDevicesAndArePutBackAtTheEnd) {
    // The choices are checked in three places: the registers svc04 prints, the settings read from
    // the slave, and the report of svc0c, a separate program run later.
    const std::string set = Run("svc04", {{"Enter DX : ", "8<enter>"},
                                          {"Set Break ? (Y/*) : ", "n"},
                                          {"E)ven  : ", "n"},
                                          {"2)  : ", "2"},
                                          {"8)  : ", "8"},
                                          {"R) 1800 ", "l"}});
    EXPECT_NE(set.find("CH : 03  CL : 0B"), std::string::npos) << rig::Printable(set);
    // Settings belong to the terminal and not to a descriptor, so the test's own slave descriptor
    // shows what was set through another one.
    termios held{};
    tcgetattr(pty_.slave(), &held);
    EXPECT_EQ(portbios::TtyRate(pty_.slave()), 76800u);
    EXPECT_NE(held.c_cflag & CSTOPB, 0u);

    const std::string report = Run("svc0c", {{"Enter DX : ", "8<enter>"}});
    EXPECT_NE(report.find("Stop Bits : 2"), std::string::npos) << rig::Printable(report);
    EXPECT_NE(report.find("Baud      : 76800"), std::string::npos) << rig::Printable(report);

    // The settings are put back when the daemon ends, so it must be gone before they are read
    // again; the reset leaves TearDown nothing to stop.
    ASSERT_TRUE(daemon_->Stop()) << daemon_->Log();
    daemon_.reset();
    termios after{};
    tcgetattr(pty_.slave(), &after);
    EXPECT_EQ(after.c_cflag, before_.c_cflag);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(portbios::TtyRate(pty_.slave()), rate_before_);
}

TEST_F(TtyBound, Svc0eBlockArrivesAtTheFarEndByteForByte) {
    const std::string written = Run("svc0e", {{"Enter DX : ", "8<enter>"},
                                              {"H)ex : ", "a"},
                                              {"bytes to send : ", "n"},
                                              {"(in hex) : ", "5f<enter>"},
                                              {"S)pecify Data : ", "r"}});
    EXPECT_NE(written.find("Return - AX : 005F"), std::string::npos) << rig::Printable(written);
    std::string printables;
    for (char c = ' '; c <= '~'; ++c) printables.push_back(c);
    EXPECT_EQ(ReadFarEnd(printables.size()), printables);
}

// Bytes written while no program runs wait in the daemon for the next one.
TEST_F(TtyBound, BytesFromTheFarEndReachTheProgramsOfLaterRuns) {
    const std::string sent = "OK\n!";
    ASSERT_EQ(write(pty_.master(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // Without this wait svcfd could count before all four bytes have crossed the line.
    ASSERT_TRUE(Arrived(4));

    // Counting takes nothing: 4 bytes wait here, svc02 then takes the first, 4F, and svc0f gets
    // the other 3.
    const std::string counted = Run("svcfd", {{"Enter DX : ", "8<enter>"}, {"B) Tx count ", "a"}});
    EXPECT_NE(counted.find("Return - CX : 0004"), std::string::npos) << rig::Printable(counted);

    const std::string received = Run(
        "svc02", {{"Enter DX : ", "8<enter>"}, {"H)ex : ", "h"}, {"Enter # bytes : ", "1<enter>"}});
    EXPECT_NE(received.find("AL : 4F"), std::string::npos) << rig::Printable(received);

    const std::string read =
        Run("svc0f",
            {{"Enter DX : ", "8<enter>"}, {"Enter # bytes : ", "100<enter>"}, {"H)ex : ", "h"}});
    EXPECT_NE(read.find("Return - AX : 0003"), std::string::npos) << rig::Printable(read);
    // The line feed comes through unchanged as 0A and is printed as " A", padded with a space,
    // between 4B for K and 21 for the exclamation mark.
    EXPECT_NE(read.find("4B  A 21 "), std::string::npos) << rig::Printable(read);
}

TEST(TtyBind, ADeviceThatCannotBeHadStopsTheStartNamingIt) {
    rig::Daemon daemon({"--bind", "8=/dev/ttyNOSUCH7"});
    // This need not last the full bound: when the daemon exits, its log pipe closes, and that ends
    // the wait for the ready line.
    EXPECT_FALSE(daemon.Ready());
    const std::string log = daemon.Log();
    EXPECT_NE(log.find("/dev/ttyNOSUCH7"), std::string::npos) << log;
    EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
}

}  // namespace
}  // namespace tty_bound_test
