// A test run touches none of its user's own files. A user whose own
// configuration serves a port and keeps a trace runs the tests that start
// daemons: they pass, and the user's folders are as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace rig_sealed_test {
namespace {

namespace fs = std::filesystem;

// Every file under `folder` with its size and time of last change.
std::map<std::string, std::string> Listing(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string size = entry.is_regular_file() ? std::to_string(entry.file_size()) : "";
        files[entry.path().string()] =
            size + "@" + std::to_string(entry.last_write_time().time_since_epoch().count());
    }
    return files;
}

TEST(RigSealed, TestsThatStartDaemonsLeaveTheUsersOwnConfigurationAndFilesAlone) {
    const rig::TempDir user;
    const std::string home = user.File("home");
    fs::create_directories(home + "/.config/portbios");
    std::ofstream(home + "/.config/portbios/portbiosd.conf")
        << "[adapter]\nserve = 0 rfc2217://127.0.0.1:0\n[daemon]\ntrace = " << home
        << "/trace.jsonl\n";
    const std::map<std::string, std::string> before = Listing(home);

    // The user's environment: the test's own, with HOME the user's and no
    // XDG folder set, as in a plain login.
    std::vector<std::string> env;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        if (text.starts_with("HOME=") || text.starts_with("XDG_")) continue;
        env.push_back(text);
    }
    env.push_back("HOME=" + home);
    std::string error;
    const std::optional<pid_t> run =
        rig::Spawn({.path = fs::read_symlink("/proc/self/exe").string(),
                    .args = {"--gtest_filter=DaemonLink.AProgramStartsTheDaemonBeside*:"
                             "DaemonLink.ADaemonThatCannotBeStartedIsReportedInOneLine"},
                    .env = env},
                   error);
    ASSERT_TRUE(run) << error;
    const std::optional<int> status = rig::WaitForChild(*run, 6 * rig::kWaitBoundMs);
    ASSERT_TRUE(status) << "the tests did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the tests failed";
    EXPECT_EQ(Listing(home), before);
}

}  // namespace
}  // namespace rig_sealed_test
