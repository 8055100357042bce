// Faults on a served port, as pyserial's RFC 2217 client on its far end
// meets them: noise it reads, an input that glitches, what it sends lost,
// and a clean line once they are taken away.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/serve_client.h"

namespace impair_pyserial_test {
namespace {

// Each test gets a daemon of its own serving port 0 over RFC 2217 on a local TCP port, with a
// pyserial client opened on it at 9600 8N1. Faults go in through the command line, and their
// effect is read at the client by its text answers or at the daemon by its status and receive
// buffer. A tx fault strikes what goes towards the client, an rx fault what comes from it.
class ImpairedServedPort : public testing::Test {
protected:
    void SetUp() override {
        if (!rig::PySerial::Available()) GTEST_SKIP() << "python3-serial is not installed";
        daemon_.emplace(std::vector<std::string>{
            "--serve", "0=rfc2217://127.0.0.1:" + std::to_string(tcp_port_)});
        ASSERT_TRUE(daemon_->Ready()) << daemon_->Log();
        client_.emplace("rfc2217://127.0.0.1:" + std::to_string(tcp_port_));
        ASSERT_TRUE(client_->started());
        ASSERT_EQ(client_->Ask("open 9600 8 N 1"), "ok");
    }
    // The client goes before the daemon it is connected to. After a skipped SetUp daemon_ is still
    // empty, hence the check.
    void TearDown() override {
        client_.reset();
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop()) << daemon_->Log();
        }
    }

    void Impair(const std::vector<std::string>& plan) {
        std::vector<std::string> words = {"impair", "0"};
        words.insert(words.end(), plan.begin(), plan.end());
        const rig::PipedResult result = rig::RunPortbiosd(daemon_->SocketPath(), words);
        // A failed assertion here leaves only this helper; the test that called it runs on.
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }
    std::optional<std::uint16_t> Call(std::uint16_t ax) {
        return rig::CallAx(daemon_->SocketPath(), ax);
    }
    std::string Status() {
        return rig::RunPortbiosd(daemon_->SocketPath(), {"status", "--json", "0"}).out;
    }

    std::uint16_t tcp_port_ = rig::FreeTcpPort();
    std::optional<rig::Daemon> daemon_;
    std::optional<rig::PySerial> client_;
};

TEST_F(ImpairedServedPort, TheClientReadsNoiseSentTowardsIt) {
    Impair({"tx:noise=200", "seed=5"});
    // No program sends on port 0 in this test, so the bytes read can only be noise.
    const std::optional<std::string> read = client_->Ask("read 20 10");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->find(' '), 40u) << *read;  // 20 bytes in hex, then the time
}

TEST_F(ImpairedServedPort, TheClientSeesItsRingIndicatorGlitch) {
    // Seeing the fourth value at 0 first proves that the 1 awaited below comes from the glitch.
    EXPECT_TRUE(rig::Eventually([&] { return client_->Ask("lines") == "1 1 1 0"; }));
    Impair({"tx:glitch=ri:50:20", "seed=5"});
    EXPECT_TRUE(rig::Eventually([&] { return client_->Ask("lines") == "1 1 1 1"; }));
}

TEST_F(ImpairedServedPort, WhatTheClientSendsIsLostUntilTheLineIsCleanAgain) {
    Impair({"rx:drop=1"});
    ASSERT_EQ(client_->Ask("write 414243"), "ok");
    // 414243 is three bytes and all are dropped, so the count reaches 3. Waiting for it keeps the
    // clean line below from letting late bytes through.
    EXPECT_TRUE(rig::Eventually([&] { return Status().find("\"drop\":3") != std::string::npos; }))
        << Status();
    Impair({"off"});
    ASSERT_EQ(client_->Ask("write 444546"), "ok");
    EXPECT_TRUE(rig::ReceiveBufferHolds(daemon_->SocketPath(), 3));
}

}  // namespace
}  // namespace impair_pyserial_test
