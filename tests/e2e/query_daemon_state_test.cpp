// The query programs and the state that lives in the daemon between their
// runs: the same daemon serves one run after another, what one side of a
// cable sends is seen by the programs run on the other, and a program that
// finds no daemon starts one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/dialogue.h"
#include "tests/support/eventually.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace query_daemon_state_test {
namespace {

namespace wire = portbios::wire;

// Runs `program` with `port` typed at its prompt; `lines` receives what it
// wrote after the echoed entry.
testing::AssertionResult RunQuery(const std::string& program, const std::string& port,
                                  const rig::RunOptions& options, std::string& lines) {
    rig::Dialogue run(program, options);
    if (auto typed = run.Answer("Enter DX : ", port + "<enter>"); !typed) return typed;
    if (auto ended = run.WaitExit(); !ended) return ended;
    std::string head = rig::PtyText("\nEnter DX : " + port + "\n");
    std::string output = run.Output();
    if (output.rfind(head, 0) != 0) {
        return testing::AssertionFailure()
               << program << " wrote \"" << rig::Printable(output) << "\"";
    }
    if (run.ExitCode() != 0) return testing::AssertionFailure() << program << " failed";
    lines = output.substr(head.size());
    return testing::AssertionSuccess();
}

wire::CpuRegisters Registers(std::uint16_t ax, std::uint16_t dx) {
    wire::CpuRegisters regs;
    regs.ax = ax;
    regs.dx = dx;
    return regs;
}

// The linear address of the ES:BX that svc0d's lines show, when they have the
// shape they must: two groups of four upper-case hexadecimal digits.
std::optional<std::uint32_t> PointerShown(const std::string& lines) {
    // The program ends on the pointer's line, which its exit ends.
    const std::string head = rig::PtyText("\nCall   - AH : 0D\nReturn - ES : BX = ");
    if (lines.size() != head.size() + 11 || lines.rfind(head, 0) != 0 ||
        lines[head.size() + 4] != ':' || !lines.ends_with("\r\n")) {
        return std::nullopt;
    }
    std::uint32_t words[2] = {0, 0};
    for (int w = 0; w < 2; ++w) {
        for (int i = 0; i < 4; ++i) {
            char c = lines[head.size() + static_cast<std::size_t>(w * 5 + i)];
            bool digit = c >= '0' && c <= '9';
            if (!digit && (c < 'A' || c > 'F')) return std::nullopt;
            words[w] = words[w] * 16 + static_cast<std::uint32_t>(digit ? c - '0' : c - 'A' + 10);
        }
    }
    return words[0] * 16 + words[1];
}

TEST(QueryDaemonState, TheStatusBlockPointerIsTheSameFromRunToRun) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    std::string first, second, other_port;
    ASSERT_TRUE(RunQuery("svc0d", "3", daemon.ProgramOptions(), first));
    ASSERT_TRUE(RunQuery("svc0d", "3", daemon.ProgramOptions(), second));
    ASSERT_TRUE(RunQuery("svc0d", "4", daemon.ProgramOptions(), other_port));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other_port);

    std::optional<std::uint32_t> linear = PointerShown(first);
    ASSERT_TRUE(linear) << rig::Printable(first);
    // The block it points to, in the port BIOS's memory: line status, modem
    // status, receive and transmit counts, event word, lines (DTR, RTS).
    rig::PortBiosClient client(daemon.SocketPath());
    std::optional<wire::PeekReply> block = client.Peek(*linear, 16);
    ASSERT_TRUE(block);
    std::vector<std::uint8_t> expected(16, 0);
    expected[0] = 0x60;
    expected[1] = 0xB0;
    expected[8] = 0x03;
    EXPECT_EQ(block->bytes, expected);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// A character sent on port 0 arrives on port 1, and stays there from one
// program's run to the next until one of them takes it away.
TEST(QueryDaemonState, WhatArrivesOnAPortIsSeenByTheProgramsRunAfter) {
    rig::Daemon daemon;
    ASSERT_TRUE(daemon.Ready());
    rig::PortBiosClient client(daemon.SocketPath());
    std::optional<wire::CpuRegisters> sent = client.Call(Registers(0x0141, 0));  // 'A' on port 0
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->ax & 0x8000, 0) << "port 0 did not take the character: AX " << sent->ax;
    // It takes about a millisecond on the line at 9600 baud.
    std::optional<wire::CpuRegisters> count;
    rig::Eventually([&] { return !(count = client.Call(Registers(0x0A00, 1))) || count->ax != 0; });
    ASSERT_TRUE(count);
    ASSERT_EQ(count->ax, 1) << "the character did not arrive on port 1";

    const rig::RunOptions options = daemon.ProgramOptions();
    struct Run {
        const char* program;
        const char* lines;
    };
    const Run runs[] = {
        {"svc14", "\nCall   - AH : 14\nReturn - AH : 61   AL : ASCII : A  HEX : 41 "},
        {"svc0a", "\nCall   - AH : 0A\nReturn - AX : 0001  DH : 61  ZF : 0"},
        {"svc08", "\nCall   - AH : 08 \nReturn - AH : 61   AL : B0  ZF : 0"},
        {"svc09", "\nCall   - AH : 09\nReturn - AH : 60"},
        {"svc0a", "\nCall   - AH : 0A\nReturn - AX : 0000  DH : 60  ZF : 1"},
        {"svc14", "\nCall   - AH : 14\nReturn - AH : E0   AL : ASCII :    HEX : 00 "},
    };
    for (const Run& r : runs) {
        std::string lines;
        ASSERT_TRUE(RunQuery(r.program, "1", options, lines));
        EXPECT_EQ(lines, rig::ExitedPtyText(r.lines)) << r.program;
    }
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Stops, whatever the test's outcome, a daemon that a program started.
class StartedDaemonGuard {
public:
    explicit StartedDaemonGuard(std::string socket_path) : socket_path_(std::move(socket_path)) {}
    ~StartedDaemonGuard() {
        if (std::optional<pid_t> pid = rig::DaemonPidAt(socket_path_);
            pid && !rig::ProcessGone(*pid)) {
            rig::StopForeignProcess(*pid);
        }
    }

private:
    std::string socket_path_;
};

TEST(QueryDaemonState, AProgramThatFindsNoDaemonStartsOneThatTheNextRunUses) {
    rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("portbiosd.sock");
    options.daemon_path = std::nullopt;  // the portbiosd beside the programs
    StartedDaemonGuard guard(options.socket_path);

    std::string lines;
    ASSERT_TRUE(RunQuery("svc12", "0", options, lines));
    EXPECT_EQ(lines, rig::ExitedPtyText("\nCall   - AH : 12\nReturn - AX : 1000"));
    std::optional<pid_t> started = rig::DaemonPidAt(options.socket_path);
    ASSERT_TRUE(started);
    EXPECT_FALSE(rig::ProcessGone(*started));

    ASSERT_TRUE(RunQuery("svc15", "0", options, lines));
    EXPECT_EQ(lines, rig::ExitedPtyText("\nCall   - AH : 15\nReturn - AX : 1000"));
    EXPECT_EQ(rig::DaemonPidAt(options.socket_path), started);

    EXPECT_TRUE(rig::StopDaemonAt(options.socket_path));
    EXPECT_TRUE(rig::ProcessGone(*started));
    EXPECT_NE(access(options.socket_path.c_str(), F_OK), 0) << "the socket is still there";
}

}  // namespace
}  // namespace query_daemon_state_test
