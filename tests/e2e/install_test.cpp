// The suite as a user installs it: `cmake --install build --prefix DIR`
// puts the programs beside the daemon, with the monitor, the man pages and
// the daemon's bash completion, all of it built by the first ./run; the
// installed program starts the installed daemon. The man pages render
// without a warning and, with the completion, know every option the daemon
// takes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/piped_run.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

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
    for (const char* page : {"man/portbiosd.8", "man/svc.1", "man/portbios-monitor.1"}) {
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
    if (access(rig::ProgramPath("portbios-monitor").c_str(), X_OK) == 0) {
        for (const char* file : {"bin/portbios-monitor", "share/man/man1/portbios-monitor.1"}) {
            EXPECT_EQ(access((prefix + "/" + file).c_str(), R_OK), 0) << file;
        }
    }
    // Every executable installed is one the first ./run builds (its
    // target), so that an install after it finds them all.
    const rig::PipedResult first_run =
        RunTool("/usr/bin/ninja", {"-C", kBuildDir, "-t", "query", "suite"});
    ASSERT_EQ(first_run.exit_code, 0) << first_run.err;
    rig::PipedResult installed_bin = RunTool("/bin/ls", {prefix + "/bin"});
    std::istringstream names(installed_bin.out);
    int executables = 0;
    for (std::string name; std::getline(names, name); ++executables) {
        EXPECT_NE(first_run.out.find("    bin/" + name + "\n"), std::string::npos)
            << name << " is installed but not built by the first ./run:\n"
            << first_run.out;
    }
    EXPECT_GT(executables, 39);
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
    std::string exe(4096, '\0');
    const ssize_t length =
        readlink(("/proc/" + std::to_string(*started) + "/exe").c_str(), exe.data(), exe.size());
    exe.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    char* resolved = realpath(daemon.c_str(), nullptr);
    EXPECT_EQ(exe, resolved != nullptr ? resolved : daemon) << "the daemon beside the program";
    std::free(resolved);
    rig::PipedResult stopped = RunTool(daemon, {"stop", "--socket", socket});
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(stopped.out.find("stopped portbiosd (pid "), 0u) << stopped.out;

    // The completion offers the commands, then what each takes.
    const std::string completion = prefix + "/share/bash-completion/completions/portbiosd";
    struct Case {
        const char* words;
        const char* offered;
    };
    for (const Case& c :
         {Case{"portbiosd st", "status stop"}, Case{"portbiosd status --", "--json --served --socket"},
          Case{"portbiosd --rep", "--replace"}, Case{"portbiosd --se", "--serve"},
          Case{"portbiosd --lo", "--log --loopback"}}) {
        rig::PipedResult offered =
            RunTool("/bin/bash", {"-c", "source " + completion + "; COMP_WORDS=(" + c.words +
                                            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _portbiosd; "
                                            "echo \"${COMPREPLY[*]}\""});
        EXPECT_EQ(offered.out, std::string(c.offered) + "\n") << c.words << ": " << offered.err;
    }
}

std::string ReadSource(const std::string& path) {
    std::ifstream file(kSourceDir + "/" + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || c == '-';
}

// The options a usage text names ("--socket", "-h"): words of letters and
// dashes that begin with a dash, after a blank, a comma or a '['.
std::set<std::string> OptionsIn(const std::string& usage) {
    std::set<std::string> options;
    for (std::size_t at = 0; at < usage.size(); ++at) {
        const bool starts =
            usage[at] == '-' && (at == 0 || usage[at - 1] == ' ' || usage[at - 1] == ',' ||
                                 usage[at - 1] == '[' || usage[at - 1] == '\n');
        if (!starts) continue;
        std::size_t end = at;
        while (end < usage.size() && IsWordChar(usage[end])) ++end;
        const std::string word = usage.substr(at, end - at);
        if (word.find_first_not_of('-') != std::string::npos) options.insert(word);
        at = end;
    }
    return options;
}

// Whether `text` holds `word` not followed by more of a word (`more` tells
// which characters would continue it).
bool HoldsWord(std::string_view text, std::string_view word, bool (*more)(char)) {
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if (end == text.size() || !more(text[end])) return true;
    }
    return false;
}

// A man page spells "--serve" as \-\-serve; it names an option on a macro
// line (.B, .BI, .BR, .RB ...), as an entry of OPTIONS or a word of SYNOPSIS
// does; a mention in running text or in an example does not count.
bool ManPageNames(const std::string& page, const std::string& option) {
    std::string spelt;
    for (char c : option) spelt += c == '-' ? std::string(R"(\-)") : std::string(1, c);
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 2 || line[0] != '.' || line[1] < 'A' || line[1] > 'Z') continue;
        if (HoldsWord(line, spelt, [](char c) { return (c >= 'a' && c <= 'z') || c == '\\'; })) {
            return true;
        }
    }
    return false;
}

TEST(Install, TheManPagesAndTheCompletionKnowEveryOptionOfTheHelp) {
    const rig::PipedResult daemon_help = RunTool(rig::DaemonPath(), {"-h"});
    EXPECT_EQ(daemon_help.exit_code, 0);
    EXPECT_NE(daemon_help.out.find("[daemon]"), std::string::npos) << daemon_help.out;
    const std::set<std::string> daemon_options = OptionsIn(daemon_help.out);
    EXPECT_TRUE(daemon_options.contains("--serve") && daemon_options.contains("-h"));
    const std::string page = ReadSource("man/portbiosd.8");
    const std::string completion = ReadSource("contrib/bash-completion/portbiosd");
    for (const std::string& option : daemon_options) {
        EXPECT_TRUE(ManPageNames(page, option)) << option << " is not in portbiosd(8)";
        // What a program's link passes, and -h beside --help, are not offered.
        if (option == "--started-by" || option == "--ready-fd" || option == "-h") continue;
        EXPECT_TRUE(HoldsWord(completion, option, IsWordChar)) << option << " is not completed";
    }

    const std::string monitor = rig::ProgramPath("portbios-monitor");
    if (access(monitor.c_str(), X_OK) != 0) GTEST_SKIP() << "portbios-monitor was not built";
    const rig::PipedResult monitor_help = RunTool(monitor, {"-h"});
    EXPECT_EQ(monitor_help.exit_code, 0);
    const std::string monitor_page = ReadSource("man/portbios-monitor.1");
    for (const std::string& option : OptionsIn(monitor_help.out)) {
        EXPECT_TRUE(ManPageNames(monitor_page, option))
            << option << " is not in portbios-monitor(1)";
    }
}

// In a real shell: a file argument's folder is gone into, its name
// completed with '/' and no blank after it.
TEST(Install, TheCompletionGoesIntoAFolderAfterAFileOption) {
    const std::string tmux_path = rig::FindTmux();
    if (tmux_path.empty()) GTEST_SKIP() << "tmux is not installed";
    rig::TempDir dir;
    ASSERT_EQ(mkdir(dir.File("conf.d").c_str(), 0700), 0);
    rig::TmuxSession tmux(tmux_path, {"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "TERM=xterm"});
    ASSERT_TRUE(tmux.Start("cd " + dir.Path() + " && exec /bin/bash --norc --noprofile", 80, 10));
    ASSERT_TRUE(
        tmux.Keys({"source " + kSourceDir + "/contrib/bash-completion/portbiosd", "Enter"}));
    for (const char* option : {"--config", "--trace", "--log"}) {
        SCOPED_TRACE(option);
        const std::string completed = std::string("portbiosd ") + option + " conf.d/";
        ASSERT_TRUE(tmux.Keys({"C-u", std::string("portbiosd ") + option + " con", "Tab"}));
        // The line ends in the folder's name, and the cursor stands right
        // behind its '/' (a blank after it would not show in the row).
        const auto shown = [&tmux, &completed] {
            const std::vector<std::string> rows = tmux.Rows();
            for (std::size_t row = rows.size(); row-- > 0;) {
                if (rows[row].empty()) continue;
                return rows[row].ends_with(completed) &&
                       tmux.Cursor() == std::pair<int, int>{static_cast<int>(rows[row].size()) + 1,
                                                            static_cast<int>(row) + 1};
            }
            return false;
        };
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
        while (!shown() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(shown()) << tmux.Screen() << "cursor at column " << tmux.Cursor().first;
    }
}

}  // namespace
}  // namespace install_test
