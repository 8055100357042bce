// A line between two programs outside: a pair of two ptys at 115200, a file
// sent across it with sz and received with rz (lrzsz), as a user of a
// virtual null-modem would. Clean, it arrives whole in about its line time;
// with bits flipped it still arrives whole, the retries among the trace's
// impairment events; a pulled cable breaks the transfer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "portbios/base/unique_fd.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace pair_lrzsz_test {
namespace {

constexpr const char* kSz = "/usr/bin/sz";
constexpr const char* kRz = "/usr/bin/rz";
constexpr std::size_t kFileBytes = 20000;
constexpr double kRateBaud = 115200;
// 8N1: ten bits a character.
constexpr double kLineSeconds = kFileBytes * 10 / kRateBaud;

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Transfer {
    std::optional<int> sz_status;  // its wait status; nullopt: still running at the bound
    double seconds = 0;            // from sz's start to its end
};

class PtyPair : public testing::Test {
protected:
    void SetUp() override {
        if (access(kSz, X_OK) != 0 || access(kRz, X_OK) != 0) GTEST_SKIP() << "lrzsz is missing";
        std::mt19937 random(28);
        std::string bytes(kFileBytes, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(file_, std::ios::binary) << bytes;
        sent_ = bytes;
        ASSERT_EQ(mkdir(received_.c_str(), 0700), 0);
    }

    void TearDown() override {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop()) << daemon_->Log();
        }
    }

    void Start(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"--pair",    "modem=pty:" + a_ + ",pty:" + b_,
                                         "--channel", "rate=115200",
                                         "--trace",   trace_};
        args.insert(args.end(), more.begin(), more.end());
        daemon_.emplace(args);
        ASSERT_TRUE(daemon_->Ready()) << daemon_->Log();
    }

    // sz on end A, rz on end B (in the folder it receives into); `meanwhile`
    // runs once both have started.
    Transfer Run(const std::function<void()>& meanwhile = {}, int sz_bound_ms = kBoundMs) {
        Transfer transfer;
        portbios::UniqueFd a(open(a_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        portbios::UniqueFd b(open(b_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        portbios::UniqueFd log(open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!a.valid() || !b.valid() || !log.valid()) {
            ADD_FAILURE() << "cannot open the pair's ends";
            return transfer;
        }
        std::string error;
        rig::SpawnRequest rz{.path = "/bin/sh",
                             .args = {"-c", "cd '" + received_ + "' && exec " + kRz + " -y"},
                             .env = {"PATH=/usr/bin:/bin"},
                             .stdin_fd = b.get(),
                             .stdout_fd = b.get(),
                             .stderr_fd = log.get(),
                             .controlling_tty_fd = -1,
                             .descriptor_limit = 0};
        const std::optional<pid_t> rz_pid = rig::Spawn(rz, error);
        EXPECT_TRUE(rz_pid) << error;
        rig::SpawnRequest sz = rz;
        sz.path = kSz;
        sz.args = {file_};
        sz.stdin_fd = a.get();
        sz.stdout_fd = a.get();
        const auto start = std::chrono::steady_clock::now();
        const std::optional<pid_t> sz_pid = rig::Spawn(sz, error);
        EXPECT_TRUE(sz_pid) << error;
        // Held by sz and rz alone: a pty left open here would stay in the
        // mode sz leaves it in at its exit, echoing what rz sends back to it.
        a.Reset();
        b.Reset();
        if (!rz_pid || !sz_pid) return transfer;
        if (meanwhile) meanwhile();
        transfer.sz_status = rig::WaitForChild(*sz_pid, sz_bound_ms);
        transfer.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!transfer.sz_status) rig::StopChild(*sz_pid);
        // sz ends once rz has taken the file whole and said so (ZEOF
        // answered, ZFIN exchanged). rz then waits for sz's last "OO",
        // which now and then never comes (as over any pty pair: sz may be
        // gone before it is read); what rz does then is no concern here.
        if (!rig::WaitForChild(*rz_pid, 0)) rig::StopChild(*rz_pid);
        return transfer;
    }

    static bool Succeeded(const std::optional<int>& status) {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    std::string Received() const { return ReadFile(received_ + "/sent.bin"); }
    std::string Trace() const { return ReadFile(trace_); }
    // What the pair shows, and what lrzsz said, for a failure's message.
    std::string Said() const {
        return rig::RunPortbiosd(daemon_->SocketPath(), {"status", "pair:modem"}).out +
               ReadFile(log_) + Trace();
    }

    void Impair(const std::vector<std::string>& plan) {
        std::vector<std::string> words = {"impair", "pair:modem"};
        words.insert(words.end(), plan.begin(), plan.end());
        const rig::PipedResult result = rig::RunPortbiosd(daemon_->SocketPath(), words);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    static constexpr int kBoundMs = 20000;
    rig::TempDir dir_;
    std::string a_ = dir_.File("ttyA");
    std::string b_ = dir_.File("ttyB");
    std::string file_ = dir_.File("sent.bin");
    std::string received_ = dir_.File("received");
    std::string trace_ = dir_.File("trace.jsonl");
    std::string log_ = dir_.File("lrzsz.log");
    std::string sent_;
    std::optional<rig::Daemon> daemon_;
};

TEST_F(PtyPair, AFileCrossesWholeInAboutItsLineTime) {
    Start();
    const Transfer transfer = Run();
    ASSERT_TRUE(Succeeded(transfer.sz_status)) << Said();
    EXPECT_TRUE(Received() == sent_) << "the file arrived changed";
    // The line keeps its rate: never faster than the file's own bits take.
    EXPECT_GE(transfer.seconds, 0.9 * kLineSeconds);
    RecordProperty("seconds", std::to_string(transfer.seconds));
    std::printf("%zu bytes in %.3f s (line time %.3f s)\n", kFileBytes, transfer.seconds,
                kLineSeconds);
}

TEST_F(PtyPair, WithBitsFlippedTheFileStillArrivesWholeAfterRetries) {
    Start({"--impair", "pair:modem=ber=1e-5,seed=1"});
    const Transfer transfer = Run();
    ASSERT_TRUE(Succeeded(transfer.sz_status)) << Said();
    EXPECT_TRUE(Received() == sent_) << "the file arrived changed";
    // The flipped bits are the pair's line's, traced as such.
    EXPECT_NE(Trace().find("\"pair\":\"modem\",\"event\":\"impairment\",\"detail\":\"ber "),
              std::string::npos)
        << Trace();
}

// What crosses while the cable is out is lost, and the transfer with it:
// lrzsz's timeouts (10 s) might bring it back much later, but by the time
// the file and the outage would have taken together, had the line only
// paused, it has not arrived.
TEST_F(PtyPair, ACablePulledForTwoSecondsBreaksTheTransfer) {
    Start();
    constexpr int kPausedLineMs = static_cast<int>(kLineSeconds * 1000) + 2000 + 1000;
    const Transfer transfer = Run(
        [&] {
            // Once the file is on its way.
            ASSERT_TRUE(rig::Eventually(
                [&] { return ReadFile(log_).find("Bytes Sent:") != std::string::npos; }));
            Impair({"unplug=2000"});
        },
        kPausedLineMs);
    EXPECT_FALSE(Succeeded(transfer.sz_status)) << Said();
    EXPECT_FALSE(Received() == sent_);
    EXPECT_NE(Trace().find("\"pair\":\"modem\",\"event\":\"impairment\",\"detail\":\"unplug"),
              std::string::npos)
        << Trace();
}

}  // namespace
}  // namespace pair_lrzsz_test
