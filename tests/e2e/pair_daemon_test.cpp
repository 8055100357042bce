// Pairs end to end: from the configuration file and the command line, shown
// by `status` after the ports (and alone when named), given faults and a
// clean line again by `portbiosd impair pair:NAME`, and no port of the
// adapter.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/piped_run.h"
#include "tests/support/temp_dir.h"

namespace pair_daemon_test {
namespace {

// Stops the daemon on scope exit, so an ASSERT that returns early from the test leaves none
// running. Declare it after the TempDir: locals are destroyed in reverse order, so the stop runs
// while the folder holding the socket still exists.
struct Stops {
    std::string socket;
    // The result is dropped because a destructor has no way to fail the test with an ASSERT.
    ~Stops() { static_cast<void>(rig::StopDaemonAt(socket)); }
};

// Counts overlapping matches too, since each search resumes one character past the last hit: "aa"
// is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// One daemon serves every step, so order matters: the checks on drop=0.5 must come before the
// table of commands below, which replaces the pair's faults.
TEST(PairDaemon, PairsAreShownByThemselvesGivenFaultsAndAreNoPorts) {
    rig::TempDir dir;
    const std::string socket = dir.File("portbiosd.sock");
    const std::string config = dir.File("portbiosd.conf");
    std::ofstream(config) << "[adapter]\npair = modem pty:ttyA,pty:ttyB\n"
                             "impair = pair:modem drop=0.5 seed=4\n";
    // The file's pair takes place 0 and this unnamed one place 1, hence "pair:1" below. With TCP
    // port 0 the number isn't known beforehand, so the later check on the served address ends at
    // its colon.
    ASSERT_EQ(rig::RunPortbiosd(socket, {"--config", config, "--pair",
                                         "pty:" + dir.File("ttyC") + ",rfc2217://:0"})
                  .exit_code,
              0);
    Stops stops{socket};

    const rig::PipedResult table = rig::RunPortbiosd(socket, {"status"});
    EXPECT_EQ(table.exit_code, 0) << table.err;
    // The leading newline requires the heading to start a line with other output before it.
    EXPECT_NE(table.out.find("\nPAIR "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("modem  A    " + dir.File("ttyA") + " (/dev/pts/"), std::string::npos)
        << table.out;
    // "none yet" holds because the test has sent nothing across the pair.
    EXPECT_NE(table.out.find("drop=0.5 seed=4: none yet"), std::string::npos) << table.out;
    // The unnamed pair goes by its place; the ports are those of the
    // adapter alone.
    const rig::PipedResult json = rig::RunPortbiosd(socket, {"status", "--json"});
    EXPECT_EQ(Count(json.out, "{\"port\":"), 16u) << json.out;
    EXPECT_EQ(Count(json.out, "{\"pair\":\"modem\""), 1u) << json.out;
    EXPECT_EQ(Count(json.out, "{\"pair\":\"1\""), 1u) << json.out;
    const rig::PipedResult ports = rig::RunPortbiosd(socket, {"status", "0-1"});
    EXPECT_EQ(ports.out.find("PAIR"), std::string::npos) << ports.out;
    const rig::PipedResult one = rig::RunPortbiosd(socket, {"status", "--json", "pair:1"});
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(one.out.rfind("{\"pair\":\"1\",\"ends\":[{\"end\":\"A\"", 0), 0u) << one.out;
    EXPECT_EQ(Count(one.out, "\n"), 1u) << one.out;
    // What is served where lists a pair's ends too, each by its pair and end.
    const rig::PipedResult served = rig::RunPortbiosd(socket, {"status", "--served"});
    EXPECT_EQ(served.exit_code, 0) << served.err;
    EXPECT_NE(served.out.find("pair:modem A  pty      " + dir.File("ttyA") + "  /dev/pts/"),
              std::string::npos)
        << served.out;
    EXPECT_NE(served.out.find("pair:1 B      rfc2217  127.0.0.1:"), std::string::npos)
        << served.out;
    const rig::PipedResult served_json =
        rig::RunPortbiosd(socket, {"status", "--served", "--json"});
    // Two pairs with two ends each give four entries.
    EXPECT_EQ(Count(served_json.out, "{\"pair\":"), 4u) << served_json.out;
    EXPECT_NE(served_json.out.find("{\"pair\":\"1\",\"end\":\"B\",\"served\":{\"kind\":"
                                   "\"rfc2217\""),
              std::string::npos)
        << served_json.out;

    struct Said {
        std::vector<std::string> words;
        int exit_code;
        const char* out;  // whole, or what the error names
    };
    // Rows run in order against the same daemon: the first reads back the configured faults, the
    // second replaces them all (drop is gone, 1e-3 is shown as 0.001), the third clears them.
    // Status 1 goes with a well-formed name the daemon doesn't have, status 2 with words that
    // cannot be parsed.
    const Said said[] = {
        {{"impair", "pair:modem"}, 0, "pair modem: drop=0.5 seed=4\n"},
        {{"impair", "pair:modem", "tx:ber=1e-3", "seed=2"}, 0, "pair modem: tx:ber=0.001 seed=2\n"},
        {{"impair", "pair:modem", "off"}, 0, "pair modem: a clean line\n"},
        {{"impair", "pair:nope", "off"}, 1, "the adapter has no pair nope"},
        {{"status", "pair:nope"}, 1, "the adapter has no pair nope"},
        {{"impair", "pair:modem", "bogus=1"}, 2, "no kind 'bogus'"},
        {{"status", "pair:"}, 2, "no port number or range"},
    };
    for (const Said& s : said) {
        // Every row needs at least two words, or this index runs past the vector.
        SCOPED_TRACE(s.words[0] + " " + s.words[1]);
        const rig::PipedResult result = rig::RunPortbiosd(socket, s.words);
        EXPECT_EQ(result.exit_code, s.exit_code) << result.err;
        if (s.exit_code == 0) {
            EXPECT_EQ(result.out, s.out);
        } else {
            EXPECT_NE(result.err.find(s.out), std::string::npos) << result.err;
        }
    }
}

// No Stops guard here, as the start is expected to fail. The unnamed pair is called 0 after its
// place, and its end A uses the very link that --serve gives port 0.
TEST(PairDaemon, AnEndServedTwiceIsRefusedAtTheStartWithStatus2) {
    rig::TempDir dir;
    const std::string link = dir.File("ttyA");
    const rig::PipedResult result = rig::RunPortbiosd(
        dir.File("portbiosd.sock"),
        {"--serve", "0=pty:" + link, "--pair", "pty:" + link + ",pty:" + dir.File("ttyB")});
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_NE(result.err.find("pair 0 and port 0 are served on the same link"), std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace pair_daemon_test
