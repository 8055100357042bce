// Faults on demand, end to end: given in the configuration file, at the
// start and live (`portbiosd impair`), shown with their seed, counted in
// the status, traced as impairment events, taken away again; a bad plan is
// the command line's fault.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/temp_dir.h"

namespace impair_daemon_test {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Stops {
    std::string socket;
    ~Stops() { static_cast<void>(rig::StopDaemonAt(socket)); }
};

TEST(ImpairDaemon, FaultsFromTheFileTheStartAndLiveAreShownCountedTracedAndTakenAway) {
    rig::TempDir dir;
    const std::string socket = dir.File("portbiosd.sock");
    const std::string trace = dir.File("trace.jsonl");
    const std::string config = dir.File("portbiosd.conf");
    std::ofstream(config) << "[adapter]\nimpair = 2 drop=0.25 seed=9\n";
    ASSERT_EQ(rig::RunPortbiosd(
                  socket, {"--config", config, "--impair", "1=noise=200,seed=3", "--trace", trace})
                  .exit_code,
              0);
    Stops stops{socket};

    const rig::PipedResult shown = rig::RunPortbiosd(socket, {"impair", "1-2"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out, "port 1: noise=200 seed=3\nport 2: drop=0.25 seed=9\n");

    // Noise comes whether or not anyone sends: counted, and traced.
    const auto noise_counted = [&socket] {
        const rig::PipedResult json = rig::RunPortbiosd(socket, {"status", "--json", "1"});
        return json.out.find("\"impairment\":\"noise=200 seed=3\"") != std::string::npos &&
               json.out.find("\"noise\":0") == std::string::npos;
    };
    EXPECT_TRUE(rig::Eventually(noise_counted));
    EXPECT_TRUE(rig::Eventually([&trace] {
        return ReadFile(trace).find("\"event\":\"impairment\",\"detail\":\"noise rx\"") !=
               std::string::npos;
    }));
    const rig::PipedResult table = rig::RunPortbiosd(socket, {"status", "1"});
    EXPECT_NE(table.out.find("FAULTS"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("noise=200 seed=3: noise "), std::string::npos) << table.out;

    // A plan without a seed is given one, and says it.
    const rig::PipedResult live = rig::RunPortbiosd(socket, {"impair", "0", "tx:ber=1e-3"});
    EXPECT_EQ(live.exit_code, 0) << live.err;
    EXPECT_EQ(live.out.rfind("port 0: tx:ber=0.001 seed=", 0), 0u) << live.out;

    struct Refused {
        std::vector<std::string> words;
        int exit_code;
        const char* names;
    };
    const Refused refused[] = {
        {{"impair", "0", "bogus=1"}, 2, "no kind 'bogus'"},
        {{"impair", "0", "ber=5"}, 2, "ber takes a probability"},
        {{"impair"}, 2, "which port"},
        {{"impair", "99", "drop=1"}, 1, "the adapter has no port 99"},
    };
    for (const Refused& r : refused) {
        const rig::PipedResult result = rig::RunPortbiosd(socket, r.words);
        EXPECT_EQ(result.exit_code, r.exit_code) << result.err;
        EXPECT_NE(result.err.find(r.names), std::string::npos) << result.err;
    }

    const rig::PipedResult off = rig::RunPortbiosd(socket, {"impair", "0-1", "off"});
    EXPECT_EQ(off.out, "port 0: a clean line\nport 1: a clean line\n");
    const rig::PipedResult clean = rig::RunPortbiosd(socket, {"status", "--json", "1"});
    EXPECT_NE(clean.out.find("\"impairment\":\"\""), std::string::npos) << clean.out;
}

// A bound port's line is a real one: the configuration says so.
TEST(ImpairDaemon, ABadSpecOrABoundPortIsRefusedAtTheStartWithStatus2) {
    rig::TempDir dir;
    const std::string socket = dir.File("portbiosd.sock");
    struct Case {
        std::vector<std::string> args;
        const char* names;
    };
    const Case cases[] = {
        {{"--impair", "1=drop=2"}, "drop takes a probability"},
        {{"--impair", "x=drop=0.5"}, "expected a port"},
        {{"--bind", "3=/dev/null", "--impair", "3=drop=0.5"}, "only the simulated line"},
    };
    for (const Case& c : cases) {
        const rig::PipedResult result = rig::RunPortbiosd(socket, c.args);
        EXPECT_EQ(result.exit_code, 2) << result.err;
        EXPECT_NE(result.err.find(c.names), std::string::npos) << result.err;
    }
}

// A reset puts a port back as the configuration made it: the faults the
// configuration gave it, from their seed, and none of those given live.
TEST(ImpairDaemon, AResetPutsBackTheConfiguredFaultsAndTakesTheLiveOnesAway) {
    rig::TempDir dir;
    const std::string socket = dir.File("portbiosd.sock");
    ASSERT_EQ(rig::RunPortbiosd(socket, {"--impair", "2=drop=0.25,seed=9"}).exit_code, 0);
    Stops stops{socket};
    ASSERT_EQ(rig::RunPortbiosd(socket, {"impair", "2", "noise=100"}).exit_code, 0);
    ASSERT_EQ(rig::RunPortbiosd(socket, {"impair", "3", "drop=1", "seed=1"}).exit_code, 0);
    EXPECT_EQ(rig::RunPortbiosd(socket, {"impair", "2-3"}).out.find("port 2: noise=100"), 0u);

    const rig::PipedResult reset = rig::RunPortbiosd(socket, {"reset", "2-3"});
    EXPECT_EQ(reset.exit_code, 0) << reset.err;
    EXPECT_EQ(rig::RunPortbiosd(socket, {"impair", "2-3"}).out,
              "port 2: drop=0.25 seed=9\nport 3: a clean line\n");
}

}  // namespace
}  // namespace impair_daemon_test
