// The monitor's full screen in a real terminal emulator (tmux), beside the
// programs and the real daemon: the lamps follow svc05 and svcfb on a cabled
// pair, the buffer bars and TD/RD lamps move while svc0e and svc0f run, a
// break from svc07 and the settings from svc04 show, the traffic view shows a
// block in hex with its count and a peer's hostile bytes as glyphs; a resize
// redraws; the terminal is put back as it was on q and on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/text.h"
#include "tests/support/tmux_session.h"

namespace monitor_screen_tmux_test {
namespace {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::string>;

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Joined(const Rows& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

// The screen's row of `port` ("  3 cable 2 ..." or "> 3 ..."), empty when
// it is not shown.
std::string PortRow(const Rows& rows, int port) {
    const std::string number = (port < 10 ? " " : "") + std::to_string(port) + " ";
    for (std::size_t i = 2; i < rows.size(); ++i) {
        if (rows[i].size() > 4 && rows[i].compare(1, 3, number) == 0) return rows[i];
        if (rows[i].rfind("-- ", 0) == 0) break;  // the traffic view below the rows
    }
    return "";
}

// A row's lamps in their order (DTR RTS CTS DSR DCD RI TD RD), each as shown:
// capitals lit, small letters dark.
std::vector<std::string> Lamps(const std::string& row) {
    std::vector<std::string> lamps;
    if (row.size() < 23) return lamps;
    std::istringstream words(row.substr(23));
    for (std::string word; lamps.size() < 8 && words >> word;) lamps.push_back(word);
    return lamps;
}

bool Lit(const std::string& row, const std::string& lamp) {
    for (const std::string& shown : Lamps(row)) {
        if (shown == lamp) return true;
    }
    return false;
}

// The receive or transmit bar of a row ("[#   ]").
std::string Bar(const std::string& row, bool transmit) {
    const std::size_t first = row.find('[');
    if (first == std::string::npos) return "";
    const std::size_t at = transmit ? first : row.find('[', first + 1);
    return at == std::string::npos ? "" : row.substr(at, 6);
}

class MonitorInTmux : public testing::Test {
protected:
    void SetUp() override {
        tmux_path_ = rig::FindTmux();
        if (tmux_path_.empty()) GTEST_SKIP() << "tmux is not installed";
        monitor_ = rig::ProgramPath("portbios-monitor");
        if (access(monitor_.c_str(), X_OK) != 0) GTEST_SKIP() << "portbios-monitor was not built";
        ASSERT_TRUE(daemon_.Ready()) << daemon_.Log();
        rig::RunOptions options = daemon_.ProgramOptions();
        options.env.emplace_back("LANG", "C.UTF-8");
        options.env.emplace_back("LC_ALL", "C.UTF-8");
        tmux_.emplace(tmux_path_, rig::ProgramEnvironment(options));
    }
    void TearDown() override {
        tmux_.reset();
        EXPECT_TRUE(daemon_.Stop()) << daemon_.Log();
    }

    // The monitor in a window of `columns` x `rows`: the shell notes the
    // terminal's settings before and after it and its exit status, then
    // waits, writing nothing.
    testing::AssertionResult StartMonitor(int columns, int rows) {
        const std::string before = tmux_->File("before");
        const std::string after = tmux_->File("after");
        const std::string command = "stty -g > " + before + "; sh -c 'echo $$ > " +
                                    tmux_->File("pid") + "; exec " + monitor_ + "'; echo $? > " +
                                    tmux_->File("status") + "; stty -g > " + after +
                                    "; echo monitor ended; read line";
        testing::AssertionResult started = tmux_->Start(command, columns, rows);
        if (!started) return started;
        return WaitFor("every port's row", [](const Rows& r) { return !PortRow(r, 15).empty(); });
    }

    // Waits, bounded, until the screen satisfies `done`.
    testing::AssertionResult WaitFor(const std::string& what,
                                     const std::function<bool(const Rows&)>& done) {
        Rows rows;
        if (rig::Eventually([&] { return done(rows = tmux_->Rows()); })) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "no " << what << " on\n" << Joined(rows);
    }

    testing::AssertionResult WaitForFile(const std::string& name) {
        if (rig::Eventually([&] { return !ReadFile(tmux_->File(name)).empty(); })) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "no " << name;
    }

    // Runs `program` with `input` piped in; fails unless it ends well.
    testing::AssertionResult Run(const std::string& program, const std::string& input) {
        rig::PipedResult result;
        testing::AssertionResult ran =
            rig::RunPiped(program, input, daemon_.ProgramOptions(), result);
        if (!ran) return ran;
        if (result.exit_code != 0) {
            return testing::AssertionFailure()
                   << program << " ended badly: " << rig::Printable(result.out + result.err);
        }
        return testing::AssertionSuccess();
    }

    // Shows `port`'s traffic below the rows.
    testing::AssertionResult OpenTraffic(int port) {
        if (testing::AssertionResult typed = tmux_->Keys({std::to_string(port), "Enter"}); !typed) {
            return typed;
        }
        const std::string title = "-- port " + std::to_string(port) + " traffic";
        return WaitFor(title, [&title](const Rows& rows) {
            for (const std::string& row : rows) {
                if (row.rfind(title, 0) == 0) return true;
            }
            return false;
        });
    }

    rig::Daemon daemon_;
    std::string tmux_path_;
    std::string monitor_;
    std::optional<rig::TmuxSession> tmux_;
};

TEST_F(MonitorInTmux, LampsFollowSvc05AndSvcfbOnACabledPairAndAResizeRedraws) {
    ASSERT_TRUE(StartMonitor(80, 25));   // 80x25 holds every port's row
    ASSERT_TRUE(Run("svc05", "0\nwa"));  // port 0: DTR and RTS low
    ASSERT_TRUE(WaitFor("port 0's DTR and RTS dark, port 1's inputs dark", [](const Rows& r) {
        return Lit(PortRow(r, 0), "dtr") && Lit(PortRow(r, 0), "rts") &&
               Lit(PortRow(r, 1), "cts") && Lit(PortRow(r, 1), "dsr") && Lit(PortRow(r, 1), "dcd");
    }));
    ASSERT_TRUE(Run("svc05", "0\nwd"));  // both high
    ASSERT_TRUE(WaitFor("port 0's DTR and RTS lit, port 1's CTS, DSR and DCD", [](const Rows& r) {
        return Lit(PortRow(r, 0), "DTR") && Lit(PortRow(r, 0), "RTS") &&
               Lit(PortRow(r, 1), "CTS") && Lit(PortRow(r, 1), "DSR") && Lit(PortRow(r, 1), "DCD");
    }));

    ASSERT_TRUE(Run("svcfb", "2\nq"));  // port 2: every bit off
    ASSERT_TRUE(WaitFor("port 2's lines dark, port 3's inputs dark", [](const Rows& r) {
        return Lit(PortRow(r, 2), "dtr") && Lit(PortRow(r, 2), "rts") &&
               Lit(PortRow(r, 3), "cts") && Lit(PortRow(r, 3), "dsr") && Lit(PortRow(r, 3), "dcd");
    }));
    ASSERT_TRUE(Run("svcfb", "2\nbq"));  // RTS alone
    ASSERT_TRUE(WaitFor("port 2's RTS lit, port 3's CTS alone", [](const Rows& r) {
        return Lit(PortRow(r, 2), "dtr") && Lit(PortRow(r, 2), "RTS") &&
               Lit(PortRow(r, 3), "CTS") && Lit(PortRow(r, 3), "dsr") && Lit(PortRow(r, 3), "dcd");
    }));
    ASSERT_TRUE(Run("svcfb", "2\nabq"));  // both
    ASSERT_TRUE(WaitFor("port 2's DTR and RTS lit, port 3's CTS, DSR and DCD", [](const Rows& r) {
        return Lit(PortRow(r, 2), "DTR") && Lit(PortRow(r, 2), "RTS") &&
               Lit(PortRow(r, 3), "CTS") && Lit(PortRow(r, 3), "DSR") && Lit(PortRow(r, 3), "DCD");
    }));

    // Wider: the buffers' counts join the rows; shorter: the rows scroll to
    // the selected one.
    ASSERT_TRUE(tmux_->Resize(120, 30));
    ASSERT_TRUE(WaitFor("the buffers' counts", [](const Rows& r) {
        return r.size() >= 2 && r[1].find("TX BUFFER") != std::string::npos &&
               PortRow(r, 0).find("rx 0/") != std::string::npos;
    }));
    ASSERT_TRUE(tmux_->Resize(80, 8));
    ASSERT_TRUE(tmux_->Keys({"1", "2"}));
    ASSERT_TRUE(WaitFor("port 12 selected in a short window", [](const Rows& r) {
        return r.size() == 8 && PortRow(r, 12).rfind(">", 0) == 0 && PortRow(r, 0).empty() &&
               r[0].rfind("portbios-monitor", 0) == 0;
    }));
}

TEST_F(MonitorInTmux, SettingsFromSvc04AndABreakFromSvc07ShowOnTheRows) {
    ASSERT_TRUE(StartMonitor(80, 40));
    ASSERT_TRUE(Run("svc04", "0\nnn17i"));  // 19200, 7 data bits, 1 stop, no parity
    ASSERT_TRUE(WaitFor("port 0 at 19200 7N1", [](const Rows& r) {
        return PortRow(r, 0).find(" 19200 7N1 ") != std::string::npos;
    }));
    ASSERT_TRUE(Run("svc04", "1\nne28m"));  // 115200, 8 data bits, 2 stop, even
    ASSERT_TRUE(WaitFor("port 1 at 115200 8E2", [](const Rows& r) {
        return PortRow(r, 1).find(" 115200 8E2 ") != std::string::npos;
    }));
    ASSERT_TRUE(Run("svc04", "0\nnn28m"));  // the pair alike again
    ASSERT_TRUE(Run("svc07", "0\n1\n"));    // a break of 10 ms from port 0
    ASSERT_TRUE(WaitFor("a break counted on port 1", [](const Rows& r) {
        const std::string row = PortRow(r, 1);
        return row.size() > 8 && row.compare(row.size() - 8, 8, " 0/0/0/1") == 0;
    }));
    ASSERT_TRUE(OpenTraffic(1));
    ASSERT_TRUE(WaitFor("the break in port 1's traffic", [](const Rows& r) {
        for (const std::string& row : r) {
            if (row.find("** break") != std::string::npos) return true;
        }
        return false;
    }));
}

// svc0e's pattern from its start: blank, '!', '"' ...
std::string PatternHex(std::size_t count) {
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        hex += rig::Hex(static_cast<unsigned>(0x20 + i % 0x5F), 2) + (i + 1 < count ? " " : "");
    }
    return hex;
}

TEST_F(MonitorInTmux, BarsAndLampsMoveWhileSvc0eAndSvc0fRunAndTheBlockShowsInHex) {
    ASSERT_TRUE(StartMonitor(80, 40));
    // At 300 bit/s the block takes seconds on the cable: long enough to see.
    ASSERT_TRUE(Run("svc04", "0\nnn18c"));
    ASSERT_TRUE(Run("svc04", "1\nnn18c"));
    ASSERT_TRUE(Run("svc0e", "0\nan5f\nr"));  // 0x5F bytes of the pattern
    ASSERT_TRUE(WaitFor("port 0 sending, port 1 receiving", [](const Rows& r) {
        const std::string zero = PortRow(r, 0);
        const std::string one = PortRow(r, 1);
        return Lit(zero, "TD") && Bar(zero, true) == "[#   ]" && Lit(one, "RD") &&
               Bar(one, false) == "[#   ]";
    }));
    ASSERT_TRUE(WaitFor("the block across", [](const Rows& r) {
        const std::string zero = PortRow(r, 0);
        return Lit(zero, "td") && Bar(zero, true) == "[    ]" && Lit(PortRow(r, 1), "rd");
    }));
    ASSERT_TRUE(Run("svc0f", "1\n100\nh"));  // port 1 reads it
    ASSERT_TRUE(WaitFor("port 1's buffer emptied",
                        [](const Rows& r) { return Bar(PortRow(r, 1), false) == "[    ]"; }));

    // Port 0's traffic: one block of 0x5F bytes in hex, by svc0e, wrapped
    // over lines of 14.
    ASSERT_TRUE(OpenTraffic(0));
    ASSERT_TRUE(WaitFor("svc0e's block in hex", [](const Rows& r) {
        std::string hex;
        bool head = false;
        for (const std::string& row : r) {
            if (row.size() < 23) continue;
            if (row.compare(13, 10, "TD svc0e  ") == 0) {
                head = true;
            } else if (!head || row.compare(0, 23, std::string(23, ' ')) != 0) {
                continue;
            }
            if (!hex.empty()) hex += ' ';
            hex.append(row, 23, 41);
        }
        while (!hex.empty() && hex.back() == ' ') hex.pop_back();
        return head && hex == PatternHex(0x5F);
    }));
}

TEST_F(MonitorInTmux, APeersHostileBytesShowAsGlyphs) {
    ASSERT_TRUE(StartMonitor(80, 40));
    ASSERT_TRUE(OpenTraffic(1));
    // Port 1 sends what would clear the screen, retitle the window, ring
    // and open a control sequence, were it written raw.
    const std::string hostile =
        "\x1B[2J\x1B]0;owned\x07\x9B"
        "1m\x7F";
    rig::PortBiosClient client(daemon_.SocketPath());
    for (char c : hostile) {
        portbios::wire::CpuRegisters regs;
        regs.ax = static_cast<std::uint16_t>(0x0100 | static_cast<unsigned char>(c));
        regs.dx = 1;
        ASSERT_TRUE(client.Call(regs));
    }
    // One block per call, each byte in hex and as its glyph, and the screen
    // still whole above them.
    ASSERT_TRUE(WaitFor("the bytes as glyphs", [](const Rows& r) {
        const std::vector<std::pair<std::string, std::string>> shown = {{"1B", "\xE2\x86\x90"},
                                                                        {"07", "\xE2\x80\xA2"},
                                                                        {"9B", "\xC2\xA2"},
                                                                        {"7F", "\xE2\x8C\x82"},
                                                                        {"5B", "["}};
        std::size_t found = 0;
        for (const auto& [hex, glyph] : shown) {
            for (const std::string& row : r) {
                if (row.find(" TD rig ") != std::string::npos && row.compare(23, 2, hex) == 0 &&
                    row.size() >= glyph.size() &&
                    row.compare(row.size() - glyph.size(), glyph.size(), glyph) == 0) {
                    ++found;
                    break;
                }
            }
        }
        return found == shown.size() && r.size() > 2 && r[0].rfind("portbios-monitor", 0) == 0 &&
               !PortRow(r, 15).empty();
    }));
}

// One of 16 programs moving data: on a cabled pair, a writer's sequence
// sent by 0x01 (again when the buffer was full) and a reader's taken by
// 0xFC; on a port with a loopback plug, one program both, its own bytes
// back. Every answer timed.
struct Mover {
    std::uint16_t port = 0;
    bool sends = false;
    bool receives = false;
    std::size_t sent = 0;
    std::size_t received = 0;  // in order
    std::size_t calls = 0;
    std::size_t unanswered = 0;
    std::size_t out_of_order = 0;
    std::chrono::microseconds slowest{0};
};

void Move(const std::string& socket, Mover& mover, const std::atomic<bool>& stop,
          const std::atomic<std::size_t>& expected, const std::atomic<bool>& all_sent) {
    rig::PortBiosClient client(socket);
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    const auto call = [&](std::uint16_t ax) -> std::optional<std::uint16_t> {
        portbios::wire::CpuRegisters regs;
        regs.dx = mover.port;
        regs.ax = ax;
        const auto before = Clock::now();
        const std::optional<portbios::wire::CpuRegisters> answer = client.Call(regs);
        mover.slowest =
            std::max(mover.slowest,
                     std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before));
        ++mover.calls;
        if (!answer) ++mover.unanswered;
        return answer ? std::optional<std::uint16_t>(answer->ax) : std::nullopt;
    };
    while (Clock::now() < give_up && mover.unanswered == 0) {
        const bool sending = mover.sends && !stop;
        // Its own bytes back, or its partner's, all of them once all are sent.
        const bool complete =
            mover.sends ? mover.received >= mover.sent : all_sent && mover.received >= expected;
        if (!sending && (!mover.receives || complete)) return;
        if (sending) {
            const auto ax = call(static_cast<std::uint16_t>(0x0100 | (mover.sent & 0xFF)));
            if (ax && (*ax & 0x8000) == 0) ++mover.sent;  // else full: again
        }
        if (mover.receives) {
            const auto ax = call(0xFC00);
            if (!ax || (*ax & 0x8000) != 0) continue;  // nothing waiting
            if ((*ax & 0xFF) != (mover.received & 0xFF)) ++mover.out_of_order;
            ++mover.received;
        }
    }
}

// A monitor stopped for 5 s while 16 programs move data costs them nothing:
// every call answered well within a bound, every byte across in order; once
// it goes on, it shows what it lost.
TEST_F(MonitorInTmux, AStoppedMonitorCostsTheProgramsNothingAndShowsWhatItDropped) {
    ASSERT_TRUE(StartMonitor(80, 25));
    ASSERT_TRUE(WaitForFile("pid"));
    const pid_t pid = std::atoi(ReadFile(tmux_->File("pid")).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor("nothing dropped", [](const Rows& r) {
        return !r.empty() && r[0].find(" dropped 0 ") != std::string::npos;
    }));
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    struct GoOn {
        pid_t pid;
        ~GoOn() { kill(pid, SIGCONT); }
    } go_on{pid};

    // Ports 0 to 7 are cabled in pairs, 8 to 15 have loopback plugs.
    std::vector<Mover> movers;
    for (std::uint16_t port = 0; port < 8; ++port) {
        movers.push_back({.port = port, .sends = port % 2 == 0, .receives = port % 2 == 1});
    }
    for (std::uint16_t port = 8; port < 16; ++port) {
        movers.push_back({.port = port, .sends = true, .receives = true});
    }
    // Who receives what whom: a reader its partner's, a plug's program its own.
    const auto source = [](std::size_t index) {
        return index < 8 ? index & ~std::size_t{1} : index;
    };
    std::atomic<bool> stop{false};
    std::atomic<bool> all_sent{false};
    std::vector<std::atomic<std::size_t>> expected(movers.size());
    std::vector<std::thread> threads;
    const std::string socket = daemon_.SocketPath();
    for (std::size_t i = 0; i < movers.size(); ++i) {
        threads.emplace_back(Move, socket, std::ref(movers[i]), std::cref(stop),
                             std::cref(expected[i]), std::cref(all_sent));
    }
    // Five seconds of traffic while the monitor stands still.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    // The pairs' writers end by themselves; then their readers know their
    // counts.
    for (std::size_t i = 0; i < 8; i += 2) threads[i].join();
    for (std::size_t i = 1; i < 8; i += 2) expected[i] = movers[source(i)].sent;
    all_sent = true;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (i >= 8 || i % 2 == 1) threads[i].join();
    }

    for (std::size_t i = 0; i < movers.size(); ++i) {
        const Mover& mover = movers[i];
        SCOPED_TRACE("port " + std::to_string(mover.port) + ": sent " + std::to_string(mover.sent) +
                     ", received " + std::to_string(mover.received) + " in " +
                     std::to_string(mover.calls) + " calls, " + std::to_string(mover.out_of_order) +
                     " out of order, the slowest " + std::to_string(mover.slowest.count()) + " us");
        EXPECT_EQ(mover.unanswered, 0u);
        EXPECT_LT(mover.slowest, std::chrono::milliseconds(1000));
        if (mover.sends) {
            EXPECT_GT(mover.sent, 1000u);
        }
        if (mover.receives) {
            EXPECT_EQ(mover.received, movers[source(i)].sent);  // none lost
            EXPECT_EQ(mover.out_of_order, 0u);
        }
    }
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(WaitFor("a dropped count", [](const Rows& r) {
        if (r.empty()) return false;
        const std::size_t at = r[0].find(" dropped ");
        return at != std::string::npos && r[0].compare(at, 11, " dropped 0 ") != 0;
    }));
}

// Laid out from the width at each size it is given, every cell drawn: the
// last cell of a smaller window keeps nothing of a larger one's picture,
// and a window below the least says so.
TEST_F(MonitorInTmux, EachSizeIsLaidOutWholeAndATinyWindowSaysSo) {
    ASSERT_TRUE(StartMonitor(80, 25));
    ASSERT_TRUE(OpenTraffic(0));
    ASSERT_TRUE(tmux_->Resize(40, 8));
    ASSERT_TRUE(WaitFor("the title and a marker at 40x8", [](const Rows& r) {
        return r.size() == 8 && r[0] == "portbios-monitor  16 ports  dropped 0" &&
               r[1].ends_with(" +5");
    }));
    // Nothing but the rows' own text at the right end of any line.
    const Rows rows = tmux_->Rows();
    for (const std::string& row : rows) EXPECT_LE(row.size(), 40u) << Joined(rows);
    EXPECT_EQ(rows[5].rfind("-- port 0 traffic", 0), 0u) << Joined(rows);
    EXPECT_EQ(rows[7], "") << "port 0 has no traffic";
    ASSERT_TRUE(tmux_->Resize(20, 4));
    EXPECT_TRUE(WaitFor("window too small", [](const Rows& r) {
        return r.size() == 4 && r[0] == "window too small" && r[1] == "need 26x3" && r[2].empty() &&
               r[3].empty();
    }));
}

// The daemon goes: the monitor stays, says so, and watches the next daemon
// on the socket, whose adapter has other ports, once it serves.
TEST_F(MonitorInTmux, ADaemonGoneIsWaitedForAndTheNextOneWatched) {
    ASSERT_TRUE(StartMonitor(80, 25));
    ASSERT_TRUE(daemon_.Stop()) << daemon_.Log();
    ASSERT_TRUE(WaitFor("the daemon gone", [](const Rows& r) {
        return !r.empty() && r[0].find("daemon gone, waiting") != std::string::npos;
    }));

    const std::string socket = daemon_.SocketPath();
    struct StopsTheNext {
        std::string socket;
        ~StopsTheNext() {
            if (rig::DaemonPidAt(socket)) static_cast<void>(rig::StopDaemonAt(socket));
        }
    } stops{socket};
    const rig::PipedResult next = rig::RunPortbiosd(socket, {"--board", "channels=4"});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(WaitFor("the next daemon's four ports", [](const Rows& r) {
        return !r.empty() && r[0].find(" 4 ports") != std::string::npos &&
               r[0].find("daemon gone") == std::string::npos && !PortRow(r, 3).empty() &&
               PortRow(r, 4).empty();
    }));
}

class MonitorEnds : public MonitorInTmux, public testing::WithParamInterface<bool> {};

TEST_P(MonitorEnds, PutsTheTerminalBackAsItWas) {
    const bool by_signal = GetParam();
    ASSERT_TRUE(StartMonitor(80, 25));
    if (by_signal) {
        ASSERT_TRUE(WaitForFile("pid"));
        const pid_t pid = std::atoi(ReadFile(tmux_->File("pid")).c_str());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
    } else {
        ASSERT_TRUE(tmux_->Keys({"q"}));
    }
    ASSERT_TRUE(WaitForFile("after"));
    EXPECT_EQ(ReadFile(tmux_->File("status")), "0\n");
    EXPECT_EQ(ReadFile(tmux_->File("after")), ReadFile(tmux_->File("before")));
    // The shell's screen is back: the monitor's own is gone.
    EXPECT_TRUE(WaitFor("the shell's screen", [](const Rows& r) {
        const std::string text = Joined(r);
        return text.find("monitor ended") != std::string::npos &&
               text.find("portbios-monitor") == std::string::npos;
    }));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, MonitorEnds, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("OnSigterm") : std::string("OnQ");
                         });

}  // namespace
}  // namespace monitor_screen_tmux_test
