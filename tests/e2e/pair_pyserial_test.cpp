// A pair of two RFC 2217 ends, opened by two pyserial clients: each sees
// the other's bytes, the other's DTR and RTS as its DSR, DCD and CTS, its
// breaks, and framing errors once their rates differ; faults given to the
// pair while data flows take effect, and off gives a clean line again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/process.h"
#include "tests/support/serve_client.h"
#include "tests/support/temp_dir.h"

namespace pair_pyserial_test {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Url(std::uint16_t tcp_port) {
    return "rfc2217://127.0.0.1:" + std::to_string(tcp_port);
}

class RfcPair : public testing::Test {
protected:
    void SetUp() override {
        if (!rig::PySerial::Available()) GTEST_SKIP() << "python3-serial is not installed";
        daemon_.emplace(std::vector<std::string>{
            "--pair", "link=" + Url(tcp_a_) + "," + Url(tcp_b_), "--trace", trace_});
        ASSERT_TRUE(daemon_->Ready()) << daemon_->Log();
        a_.emplace(Url(tcp_a_));
        b_.emplace(Url(tcp_b_));
        ASSERT_TRUE(a_->started() && b_->started());
        ASSERT_EQ(a_->Ask("open 9600 8 N 1"), "ok");
        ASSERT_EQ(b_->Ask("open 9600 8 N 1"), "ok");
    }
    void TearDown() override {
        a_.reset();
        b_.reset();
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop()) << daemon_->Log();
        }
    }

    void Impair(const std::vector<std::string>& plan) {
        std::vector<std::string> words = {"impair", "pair:link"};
        words.insert(words.end(), plan.begin(), plan.end());
        const rig::PipedResult result = rig::RunPortbiosd(daemon_->SocketPath(), words);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }
    // The hex a client read within `seconds`, without the time.
    static std::string Read(rig::PySerial& client, std::size_t count, double seconds = 3) {
        const std::optional<std::string> read =
            client.Ask("read " + std::to_string(count) + " " + std::to_string(seconds));
        if (!read) return "(no answer)";
        return read->substr(0, read->find(' '));
    }
    std::string Status() {
        return rig::RunPortbiosd(daemon_->SocketPath(), {"status", "--json", "pair:link"}).out;
    }

    std::uint16_t tcp_a_ = rig::FreeTcpPort();
    std::uint16_t tcp_b_ = rig::FreeTcpPort();
    rig::TempDir dir_;
    std::string trace_ = dir_.File("trace.jsonl");
    std::optional<rig::Daemon> daemon_;
    std::optional<rig::PySerial> a_;
    std::optional<rig::PySerial> b_;
};

TEST_F(RfcPair, EachSeesTheOthersBytes) {
    ASSERT_EQ(a_->Ask("write 48656c6c6f"), "ok");
    EXPECT_EQ(Read(*b_, 5), "48656c6c6f");
    ASSERT_EQ(b_->Ask("write 776f726c64"), "ok");
    EXPECT_EQ(Read(*a_, 5), "776f726c64");
    // Its events are the pair's, by end, and no port's.
    const std::string trace = ReadFile(trace_);
    EXPECT_NE(trace.find("\"pair\":\"link\",\"end\":\"B\",\"event\":\"client_connected\""),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("\"port\":"), std::string::npos) << trace;
}

// A second client on an end is turned away, told which end is in use.
TEST_F(RfcPair, ASecondClientOnAnEndIsToldWhichEndIsInUse) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tcp_a_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::string told;
    char chunk[256];
    while (told.find("\r\n") == std::string::npos) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        if (poll(&entry, 1, rig::kWaitBoundMs) != 1) break;
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count <= 0) break;
        told.append(chunk, static_cast<std::size_t>(count));
    }
    close(fd);
    EXPECT_EQ(told.rfind("pair link end A is in use by another client (127.0.0.1:", 0), 0u) << told;
}

TEST_F(RfcPair, DtrAndRtsCrossToDsrDcdAndCts) {
    struct Case {
        const char* dtr;
        const char* rts;
        const char* lines;  // the far end's CTS DSR CD RI
    };
    for (const Case& c : {Case{"0", "0", "0 0 0 0"}, Case{"1", "0", "0 1 1 0"},
                          Case{"0", "1", "1 0 0 0"}, Case{"1", "1", "1 1 1 0"}}) {
        ASSERT_EQ(a_->Ask(std::string("dtr ") + c.dtr), "ok");
        ASSERT_EQ(a_->Ask(std::string("rts ") + c.rts), "ok");
        EXPECT_TRUE(rig::Eventually([&] { return b_->Ask("lines") == c.lines; }))
            << "DTR " << c.dtr << " RTS " << c.rts << ": " << b_->Ask("lines").value_or("-");
    }
    // And the other way.
    ASSERT_EQ(b_->Ask("dtr 0"), "ok");
    EXPECT_TRUE(rig::Eventually([&] { return a_->Ask("lines") == "1 0 0 0"; }));
}

TEST_F(RfcPair, ABreakCrosses) {
    ASSERT_EQ(a_->Ask("break"), "ok");
    EXPECT_TRUE(rig::Eventually([&] { return b_->Ask("linestate") == "16"; }));
    // The line is whole after it.
    ASSERT_EQ(a_->Ask("write 41"), "ok");
    EXPECT_EQ(Read(*b_, 1), "41");
}

TEST_F(RfcPair, RatesThatDifferGiveFramingErrors) {
    // Alike, the characters come clean.
    ASSERT_EQ(a_->Ask("write 55555555"), "ok");
    EXPECT_EQ(Read(*b_, 4), "55555555");
    EXPECT_EQ(b_->Ask("linestate"), "0");
    ASSERT_EQ(b_->Ask("close"), "ok");
    ASSERT_EQ(b_->Ask("open 19200 8 N 1"), "ok");
    EXPECT_TRUE(rig::Eventually([&] {
        return Status().find("\"rate\":19200") != std::string::npos;
    })) << Status();
    ASSERT_EQ(a_->Ask("write 55555555"), "ok");
    Read(*b_, 4);
    EXPECT_TRUE(rig::Eventually([&] { return b_->Ask("linestate") == "8"; }));
}

TEST_F(RfcPair, FaultsGivenWhileDataFlowsActAndOffCleansTheLine) {
    // A second of characters at 9600, the faults given as they go.
    const std::string block(960 * 2, 'a');
    ASSERT_EQ(a_->Ask("write " + block), "ok");
    Impair({"tx:drop=1"});
    const std::string read = Read(*b_, block.size() / 2, 1.5);
    EXPECT_LT(read.size(), block.size()) << "every character arrived";
    EXPECT_NE(Status().find("\"drop\":"), std::string::npos);
    EXPECT_EQ(Status().find("\"drop\":0"), std::string::npos) << Status();
    Impair({"off"});
    ASSERT_EQ(a_->Ask("write 414243"), "ok");
    EXPECT_EQ(Read(*b_, 3), "414243");
}

}  // namespace
}  // namespace pair_pyserial_test
