// The simulated line end to end, through the programs and the real daemon:
// ends of a cable set to different rates flag framing errors, and hardware
// flow control set by svc1e carries a block far larger than the receive
// buffer across whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

namespace line_cable_test {
namespace {

namespace wire = portbios::wire;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

class LineCable : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.Ready()); }
    void TearDown() override { EXPECT_TRUE(daemon_.Stop()) << daemon_.Log(); }

    // Runs `program` with `input` piped in; its output, or nullopt (with a
    // failure added) when it did not end well.
    std::optional<std::string> Run(const std::string& program, const std::string& input) {
        rig::PipedResult result;
        testing::AssertionResult ran =
            rig::RunPiped(program, input, daemon_.ProgramOptions(), result);
        if (!ran || result.exit_code != 0) {
            ADD_FAILURE() << program << " did not end well: " << rig::Printable(result.out)
                          << rig::Printable(result.err);
            return std::nullopt;
        }
        return result.out;
    }

    std::optional<wire::CpuRegisters> Call(std::uint16_t ax, std::uint16_t port) {
        rig::PortBiosClient client(daemon_.SocketPath());
        wire::CpuRegisters regs;
        regs.ax = ax;
        regs.dx = port;
        return client.Call(regs);
    }

    // Waits, bounded, until `count` bytes wait on `port`.
    testing::AssertionResult Arrived(std::uint16_t port, std::uint16_t count) {
        std::optional<wire::CpuRegisters> answer;
        rig::Eventually([&] { return !(answer = Call(0x0A00, port)) || answer->ax >= count; });
        if (!answer) return testing::AssertionFailure() << "the daemon did not answer";
        if (answer->ax != count) {
            return testing::AssertionFailure() << answer->ax << " bytes on port " << port;
        }
        return testing::AssertionSuccess();
    }

    rig::Daemon daemon_;
};

// svc0e's built-in pattern from its start.
Bytes PatternStart(unsigned count) {
    Bytes bytes(count);
    for (unsigned i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i % 95 + 32);
    return bytes;
}

TEST_F(LineCable, EndsSetToDifferentRatesShowFramingErrorsInSvc0f) {
    // svc04: no break, no parity, one stop bit, 8 data bits, 19200 on port 0.
    const std::optional<std::string> set = Run("svc04", "0\nnn18i");
    ASSERT_TRUE(set);
    EXPECT_NE(set->find("- CH : 03  CL : 08"), std::string::npos) << rig::Printable(*set);

    ASSERT_TRUE(Run("svc0e", "0\nan5\nr"));  // five bytes of the pattern from port 0
    ASSERT_TRUE(Arrived(1, 5));
    const std::optional<std::string> read = Run("svc0f", "1\n10\nh");
    ASSERT_TRUE(read);
    EXPECT_EQ(rig::ReturnedField(*read, "AX : "), 5u) << rig::Printable(*read);
    // Framing error latched, transmit empty and idle; all taken.
    EXPECT_EQ(rig::ReturnedField(*read, "DH : "), 0x68u) << rig::Printable(*read);
    const std::optional<wire::CpuRegisters> framing = Call(0xF404, 1);
    ASSERT_TRUE(framing);
    EXPECT_EQ(framing->ax, 5);
}

TEST_F(LineCable, WithRtsCtsFromSvc1eA20KiBBlockInPiecesArrivesWhole) {
    for (const char* port : {"0", "1"}) {
        // 115200 8N1, so that 20 KiB take under two seconds on the line.
        ASSERT_TRUE(Run("svc04", std::string(port) + "\nnn18m"));
        // No software flow, RTS on receive, CTS on transmit.
        const std::optional<std::string> flow = Run("svc1e", std::string(port) + "\nnra");
        ASSERT_TRUE(flow);
        EXPECT_NE(flow->find("BH : 00  BL : 12"), std::string::npos) << rig::Printable(*flow);
    }

    constexpr unsigned kTotal = 20 * 1024;
    Bytes queued;
    Bytes received;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while ((queued.size() < kTotal || received.size() < queued.size()) && Clock::now() < deadline) {
        if (queued.size() < kTotal) {
            const unsigned want = std::min<unsigned>(0x1000, kTotal - queued.size());
            const std::optional<std::string> wrote =
                Run("svc0e", "0\nan" + rig::Hex(want, 1, rig::LetterCase::kLower) + "\nr");
            ASSERT_TRUE(wrote);
            const std::optional<unsigned> ax = rig::ReturnedField(*wrote, "AX : ");
            ASSERT_TRUE(ax) << rig::Printable(*wrote);
            const Bytes piece = PatternStart(*ax);
            queued.insert(queued.end(), piece.begin(), piece.end());
        }
        const std::optional<std::string> read = Run("svc0f", "1\n2000\nh");
        ASSERT_TRUE(read);
        // The bytes shown, on the line after the Return line.
        std::istringstream shown(
            read->substr(read->find('\n', read->rfind("\nReturn - ") + 1) + 1));
        unsigned value = 0;
        while (shown >> std::hex >> value) received.push_back(static_cast<std::uint8_t>(value));
    }
    EXPECT_EQ(queued.size(), kTotal);
    EXPECT_EQ(received.size(), queued.size());
    EXPECT_TRUE(received == queued) << "the bytes arrived changed or out of order";
    const std::optional<wire::CpuRegisters> overruns = Call(0xF402, 1);
    ASSERT_TRUE(overruns);
    EXPECT_EQ(overruns->ax, 0);
}

}  // namespace
}  // namespace line_cable_test
