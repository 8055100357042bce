// Port 0 served as a pseudo-terminal and opened by picocom, started by the
// test on a terminal of the test's own: what svc0e sends shows on picocom's
// screen, and what is typed into picocom arrives in svc0f.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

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

namespace serve_pty_test {
namespace {

namespace wire = portbios::wire;
constexpr const char* kPicocom = "/usr/bin/picocom";

class ServedAsPty : public testing::Test {
protected:
    void SetUp() override {
        if (access(kPicocom, X_OK) != 0) GTEST_SKIP() << "picocom is not installed";
        daemon_.emplace(std::vector<std::string>{"--serve", "0=pty:" + link_, "--trace", trace_});
        ASSERT_TRUE(daemon_->Ready()) << daemon_->Log();
        ASSERT_TRUE(terminal_.ok()) << terminal_.error();
    }

    void TearDown() override {
        // Picocom goes before the daemon, so that it no longer holds the served pty when the
        // daemon stops.
        if (picocom_ > 0) rig::StopChild(picocom_);
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop()) << daemon_->Log();
            struct stat status {};
            // lstat looks at the link itself: stat would also fail on a link left dangling, and
            // the leftover would go unnoticed.
            EXPECT_NE(lstat(link_.c_str(), &status), 0) << "the link outlived the daemon";
        }
    }

    testing::AssertionResult StartPicocom(const std::string& baud) {
        rig::SpawnRequest launch;
        launch.path = kPicocom;
        // Only the rate varies between tests; eight data bits, one stop bit and no flow control
        // stay fixed.
        launch.args = {"-b", baud, "-f", "n", "-d", "8", "-p", "1", "--noreset", link_};
        launch.env = {"TERM=dumb", "PATH=/usr/bin:/bin"};
        launch.stdin_fd = terminal_.slave();
        launch.stdout_fd = terminal_.slave();
        launch.stderr_fd = terminal_.slave();
        launch.controlling_tty_fd = terminal_.slave();
        std::string error;
        const std::optional<pid_t> pid = rig::Spawn(launch, error);
        if (!pid) return testing::AssertionFailure() << "picocom: " << error;
        // Kept before the wait below, so TearDown stops picocom even when it never becomes ready.
        picocom_ = *pid;
        if (!rig::Eventually(
                [&] { return Screen().find("Terminal ready") != std::string::npos; })) {
            return testing::AssertionFailure() << "picocom is not ready: " << screen_;
        }
        return testing::AssertionSuccess();
    }

    // What picocom has shown so far.
    const std::string& Screen() {
        pollfd entry{terminal_.master(), POLLIN, 0};
        // The zero timeout takes what is there and returns without blocking. Text gathers in
        // screen_ across calls, so a string that arrives in pieces is still found.
        while (poll(&entry, 1, 0) > 0) {
            char chunk[1024];
            const ssize_t got = read(terminal_.master(), chunk, sizeof chunk);
            if (got <= 0) break;
            screen_.append(chunk, static_cast<std::size_t>(got));
        }
        return screen_;
    }

    std::string Run(const std::string& program, const std::string& input) {
        rig::PipedResult result;
        EXPECT_TRUE(rig::RunPiped(program, input, daemon_->ProgramOptions(), result)) << program;
        EXPECT_EQ(result.exit_code, 0) << program << ": " << result.err;
        return result.out;
    }

    rig::TempDir dir_;
    std::string link_ = dir_.File("ttyPB0");
    std::string trace_ = dir_.File("trace.jsonl");
    std::optional<rig::Daemon> daemon_;
    rig::PtyPair terminal_{{.raw = false}};
    pid_t picocom_ = -1;
    std::string screen_;
};

TEST_F(ServedAsPty, PicocomShowsWhatSvc0eSendsAndWhatIsTypedReachesSvc0f) {
    ASSERT_TRUE(StartPicocom("9600"));
    // The count typed is hexadecimal: 5f is 95 characters, exactly the run from space (20) to
    // tilde (7E) that the pattern below holds.
    const std::string sent = Run("svc0e", "0\nan5f\nr");
    EXPECT_NE(sent.find("Return - AX : 005F"), std::string::npos) << rig::Printable(sent);
    std::string pattern;
    for (char c = ' '; c <= '~'; ++c) pattern += c;
    EXPECT_TRUE(rig::Eventually([&] { return Screen().find(pattern) != std::string::npos; }))
        << rig::Printable(screen_);

    ASSERT_EQ(write(terminal_.master(), "hey", 3), 3);
    // The typed characters cross at the line's pace, so svc0f runs only once the receive count is
    // 3; earlier it could find fewer.
    EXPECT_TRUE(rig::Eventually([&] {
        rig::PortBiosClient link(daemon_->SocketPath());
        const std::optional<wire::CpuRegisters> out =
            link.Call(wire::CpuRegisters{.ax = 0x0A00, .dx = 0});
        return out && out->ax == 3;
    }));
    const std::string got = Run("svc0f", "0\n10\nh");
    EXPECT_NE(got.find("AX : 0003   DH : 60"), std::string::npos) << rig::Printable(got);
    // The bytes of "hey" in hexadecimal.
    EXPECT_NE(got.find("68 65 79"), std::string::npos) << rig::Printable(got);
}

TEST_F(ServedAsPty, ARateSetOnThePtyIsTheFarEndsAndGivesFramingErrors) {
    // picocom at 19200 against port 0 at 9600.
    ASSERT_TRUE(StartPicocom("19200"));
    // The daemon looks at the pty's settings every tenth of a second: a
    // character typed once they are taken goes at 19200.
    bool errored = false;
    // Types another character on each try, because one sent before the daemon takes the new rate
    // arrives without an error.
    ASSERT_TRUE(rig::Eventually([&] {
        if (write(terminal_.master(), "x", 1) != 1) return false;
        rig::PortBiosClient link(daemon_->SocketPath());
        const std::optional<wire::CpuRegisters> status =
            link.Call(wire::CpuRegisters{.ax = 0x0300, .dx = 0});
        // 0x0800 is bit 3 of AH, the framing error. A call without an answer counts as no error
        // yet, and the wait goes on.
        errored = status && (status->ax & 0x0800) != 0;
        return errored;
    }));
}

// pyserial sets 76800 through termios2, by its number: the far end takes
// it. 230400 is no rate of the adapter: the far end keeps its own, and the
// trace says why.
TEST_F(ServedAsPty, ATermios2RateIsFollowedAndOneTheAdapterLacksIsTraced) {
    if (!rig::PySerial::Available()) GTEST_SKIP() << "python3-serial is not installed";
    rig::PySerial program(link_);
    ASSERT_TRUE(program.started());
    // A client_settings line of the trace that holds `words`.
    auto traced = [&](const std::string& words) {
        return rig::Eventually([&] {
            std::ifstream file(trace_);
            for (std::string line; std::getline(file, line);) {
                if (line.find("client_settings") != std::string::npos &&
                    line.find(words) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    };
    ASSERT_EQ(program.Ask("open 76800 8 N 1"), std::optional<std::string>("ok"));
    EXPECT_TRUE(traced("76800 8N1"));
    ASSERT_EQ(program.Ask("close"), std::optional<std::string>("ok"));
    ASSERT_EQ(program.Ask("open 230400 8 N 1"), std::optional<std::string>("ok"));
    EXPECT_TRUE(traced("rate 230400 refused"));
}

// A daemon that detaches leaves its working folder for /: a relative link
// is made where the user stood, and the start says where, in full.
TEST(ServedAsPtyLink, ARelativeLinkIsMadeInTheWorkingFolder) {
    const rig::TempDir dir;
    rig::RunOptions options;
    options.socket_path = dir.File("portbiosd.sock");
    options.args = {
        "-c", "cd '" + dir.Path() + "' && exec '" + rig::DaemonPath() + "' --serve 4=pty:rel"};
    rig::PipedResult result;
    ASSERT_TRUE(rig::RunPiped("/bin/sh", "", options, result));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("portbiosd: serving port 4 on " + dir.File("rel") + " (/dev/pts/"),
              std::string::npos)
        << result.err;
    struct stat status {};
    EXPECT_EQ(lstat(dir.File("rel").c_str(), &status), 0) << "no link in the working folder";
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_NE(lstat("/rel", &status), 0) << "the link went to /";

    // The same words in another folder name another link: another daemon.
    ASSERT_EQ(mkdir(dir.File("other").c_str(), 0700), 0);
    for (const auto& [folder, exit_code] : {std::pair{dir.Path(), 0}, {dir.File("other"), 1}}) {
        SCOPED_TRACE(folder);
        options.args = {
            "-c", "cd '" + folder + "' && exec '" + rig::DaemonPath() + "' --serve 4=pty:rel"};
        ASSERT_TRUE(rig::RunPiped("/bin/sh", "", options, result));
        EXPECT_EQ(result.exit_code, exit_code) << result.err;
        EXPECT_EQ(result.err.find("with other options") != std::string::npos, exit_code != 0)
            << result.err;
    }
    EXPECT_TRUE(rig::StopDaemonAt(options.socket_path));
}

}  // namespace
}  // namespace serve_pty_test
