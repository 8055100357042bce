// The suite as a user installs it: `cmake --install build --prefix DIR`
// puts the programs beside the daemon, with the man pages and the daemon's
// bash completion; the installed program starts the installed daemon. The
// man pages render without a warning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/piped_run.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"

namespace install_test {
namespace {

// `cmake --install` wants the top of the build tree, one level above the directory of the
// binaries.
const std::string kBuildDir = std::string(SUITE_BIN_DIR) + "/..";
const std::string kSourceDir = SUITE_SOURCE_DIR;

// Runs a tool to its end and hands back its output and exit status. A run that fails is recorded
// with EXPECT_TRUE, as gtest's ASSERT macros cannot be used in a function that returns a value;
// the caller then goes on with whatever `result` holds.
rig::PipedResult RunTool(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input = "",
                         std::vector<std::pair<std::string, std::string>> env = {}) {
    rig::RunOptions options;
    options.args = args;
    options.env = std::move(env);
    rig::PipedResult result;
    EXPECT_TRUE(rig::RunPiped(path, input, options, result, 4 * rig::kWaitBoundMs)) << path;
    return result;
}

TEST(Install, ManPagesRenderWithoutWarnings) {
    if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "needs man (man-db)";
    for (const char* page : {"man/portbiosd.8", "man/svc.1"}) {
        // `-l` takes the page from the source tree instead of searching for an installed one. The
        // warnings go to stderr, hence the check that it is empty; the fixed width and `cat` keep
        // the user's own settings and a pager out of it.
        rig::PipedResult shown =
            RunTool("/usr/bin/man", {"--warnings", "-l", kSourceDir + "/" + page}, "",
                    {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}});
        EXPECT_EQ(shown.exit_code, 0) << page;
        EXPECT_EQ(shown.err, "") << page;
        EXPECT_NE(shown.out.find("NAME"), std::string::npos) << page;
    }
}

TEST(Install, TheInstalledProgramStartsTheInstalledDaemon) {
    rig::TempDir dir;
    const std::string prefix = dir.File("prefix");
    rig::PipedResult installed =
        RunTool("/usr/bin/cmake", {"--install", kBuildDir, "--prefix", prefix});
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    for (const char* file :
         {"bin/portbiosd", "bin/svc00", "bin/svcfe", "share/man/man8/portbiosd.8",
          "share/man/man1/svc.1", "share/bash-completion/completions/portbiosd"}) {
        EXPECT_EQ(access((prefix + "/" + file).c_str(), R_OK), 0) << file;
    }
    const std::string daemon = prefix + "/bin/portbiosd";
    rig::PipedResult version = RunTool(daemon, {"--version"});
    EXPECT_EQ(version.out, "portbiosd (port BIOS test suite) " PORTBIOS_VERSION "\n");
    EXPECT_EQ(version.exit_code, 0);

    const std::string socket = dir.File("portbiosd.sock");
    rig::RunOptions program;
    program.socket_path = socket;
    program.daemon_path = std::nullopt;  // the portbiosd beside the program
    rig::PipedResult run;
    ASSERT_TRUE(rig::RunPiped(prefix + "/bin/svc0a", "0\n", program, run));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("Return - AX : 0000"), std::string::npos) << run.out;
    const std::optional<pid_t> started = rig::DaemonPidAt(socket);
    ASSERT_TRUE(started);
    // readlink adds no terminating null and returns the length, so the string is cut to it. A
    // failure, -1, gives an empty string, which fails the comparison below.
    std::string exe(4096, '\0');
    const ssize_t length =
        readlink(("/proc/" + std::to_string(*started) + "/exe").c_str(), exe.data(), exe.size());
    exe.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    // The link under /proc names the file with symbolic links resolved, so the expected path is
    // resolved as well, or a temporary directory reached through a link would fail the test.
    // realpath allocates the result, which is freed below.
    char* resolved = realpath(daemon.c_str(), nullptr);
    EXPECT_EQ(exe, resolved != nullptr ? resolved : daemon) << "the daemon beside the program";
    std::free(resolved);
    rig::PipedResult stopped = RunTool(daemon, {"stop", "--socket", socket});
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    // Position 0, not merely found: the line must begin the output.
    EXPECT_EQ(stopped.out.find("stopped portbiosd (pid "), 0u) << stopped.out;

    // The completion offers the commands, then what each takes.
    const std::string completion = prefix + "/share/bash-completion/completions/portbiosd";
    struct Case {
        const char* words;
        const char* offered;
    };
    for (const Case& c :
         {Case{"portbiosd st", "status stop"}, Case{"portbiosd status --", "--json --socket"},
          Case{"portbiosd --rep", "--replace"}}) {
        // Bash's completion variables are set by hand, with the last word as the one being
        // completed: "portbiosd st" makes two words, so COMP_CWORD is 1 and "st" is completed.
        // `[*]` joins the replies with blanks into one line, so their order counts too.
        rig::PipedResult offered =
            RunTool("/bin/bash", {"-c", "source " + completion + "; COMP_WORDS=(" + c.words +
                                            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _portbiosd; "
                                            "echo \"${COMPREPLY[*]}\""});
        EXPECT_EQ(offered.out, std::string(c.offered) + "\n") << c.words << ": " << offered.err;
    }
}

}  // namespace
}  // namespace install_test
