// ./run as a newcomer meets it: the first run builds everything that is
// installed and shows the build's progress on standard error, standard
// output staying the program's; later runs build only the program asked
// for, silently when there is nothing to do; a build that fails runs
// nothing. The script runs in a copy of its folder with stand-ins for cmake
// and ninja that record what they were asked and make stand-in programs, so
// that the test builds nothing for real. ./test, with stand-ins for the
// builds, CTest and the fuzzing, ends with one line that gives its verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/piped_run.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"

namespace run_script_test {
namespace {

namespace fs = std::filesystem;

// Stands for `cmake -S ROOT -B BUILD -G Ninja`: makes BUILD/build.ninja and
// the list of what the build installs (the daemon, every program of the
// catalog, the monitor), as the real configure writes it.
constexpr const char* kCmake = R"sh(#!/bin/sh
while [ $# -gt 0 ]; do
    if [ "$1" = -S ]; then source_dir=$2; fi
    if [ "$1" = -B ]; then
        mkdir -p "$2" && : >"$2/build.ninja"
        { echo portbiosd; grep '^svc' "$source_dir/programs/catalog.tsv" | cut -f1;
          echo portbios-monitor; } >"$2/installed-executables"
    fi
    shift
done
)sh";

// Stands for ninja in the build folder: notes its arguments in ninja.log,
// makes each target's executable in bin/ ("suite": everything installed),
// printing its status lines as ninja does; the executables made say their
// name and their arguments.
constexpr const char* kNinja = R"sh(#!/bin/sh
echo "$*" >>ninja.log
echo "[0/2] Re-checking globbed directories..."
[ "$1" = build.ninja ] && { echo "ninja: no work to do."; exit 0; }
if [ -n "${STAND_IN_FAILS:-}" ]; then
    echo "FAILED: programs/query/svc08.cpp.o"
    echo "svc08.cpp:1:1: error: a stand-in's error"
    exit 1
fi
names=""
for target in "$@"; do
    if [ "$target" = suite ]; then
        names="$names $(cat installed-executables)"
    else
        names="$names $target"
    fi
done
mkdir -p bin
made=0
for name in $names; do
    [ -x "bin/$name" ] && continue
    made=$((made + 1))
    echo "[$made/?] Linking CXX executable bin/$name"
    printf '#!/bin/sh\necho "%s ran" "$@"\n' "$name" >"bin/$name"
    chmod +x "bin/$name"
done
[ "$made" -eq 0 ] && echo "ninja: no work to do."
exit 0
)sh";

void WriteFile(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RunScript : public testing::Test {
protected:
    void SetUp() override {
        const fs::path source(SUITE_SOURCE_DIR);
        fs::copy_file(source / "run", root_ / "run");
        fs::create_directories(root_ / "scripts");
        fs::copy_file(source / "scripts" / "deps.sh", root_ / "scripts" / "deps.sh");
        fs::create_directories(root_ / "tests");
        fs::copy_file(source / "tests" / "waiting-tests", root_ / "tests" / "waiting-tests");
        fs::create_directories(root_ / "programs");
        fs::copy_file(source / "programs" / "catalog.tsv", root_ / "programs" / "catalog.tsv");
        // Each program's source, empty: the stand-in ninja does not read it.
        std::istringstream catalog(ReadFile(root_ / "programs" / "catalog.tsv"));
        for (std::string line; std::getline(catalog, line);) {
            if (line.rfind("svc", 0) != 0) continue;
            std::istringstream fields(line);
            std::string name;
            std::string group;
            std::getline(fields, name, '\t');
            std::getline(fields, group, '\t');
            WriteFile(root_ / "programs" / group / (name + ".cpp"), "");
            ++programs_;
        }
        WriteFile(root_ / "tools" / "cmake", kCmake, true);
        WriteFile(root_ / "tools" / "ninja", kNinja, true);
    }

    testing::AssertionResult Run(const std::string& program, rig::PipedResult& result,
                                 bool build_fails = false,
                                 const std::vector<std::string>& args = {}) {
        rig::RunOptions options;
        options.args = {program};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"PATH", (root_ / "tools").string() + ":/usr/local/bin:/usr/bin:/bin"}};
        if (build_fails) options.env.push_back({"STAND_IN_FAILS", "1"});
        return rig::RunPiped((root_ / "run").string(), "", options, result);
    }

    // What ninja was asked, one line per run of it.
    std::vector<std::string> NinjaCalls() const {
        std::vector<std::string> calls;
        std::istringstream log(ReadFile(root_ / "build" / "ninja.log"));
        for (std::string line; std::getline(log, line);) calls.push_back(line);
        return calls;
    }

    int Built() const {
        int count = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(root_ / "build" / "bin")) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }

    rig::TempDir dir_;
    fs::path root_ = dir_.Path();
    int programs_ = 0;
};

TEST_F(RunScript, TheFirstRunBuildsEveryProgramAndShowsItsProgress) {
    ASSERT_GT(programs_, 0);
    rig::PipedResult first;
    ASSERT_TRUE(Run("svc08", first));
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "svc08 ran\n");
    EXPECT_NE(first.err.find("run: building every program, the port BIOS and the monitor\n"),
              std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("] Linking CXX executable bin/svc00\n"), std::string::npos)
        << first.err;
    EXPECT_EQ(first.err.find("Re-checking globbed directories"), std::string::npos) << first.err;
    EXPECT_EQ(Built(), programs_ + 2) << "every program, portbiosd and portbios-monitor";
    ASSERT_FALSE(NinjaCalls().empty());
    EXPECT_EQ(NinjaCalls().back(), "suite");

    // Everything built: the program asked for, and nothing said.
    rig::PipedResult again;
    ASSERT_TRUE(Run("svc0a", again));
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "svc0a ran\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(NinjaCalls().back(), "svc0a portbiosd");

    // A program missing again (a new one in the catalog): all of them.
    fs::remove(root_ / "build" / "bin" / "svc1f");
    rig::PipedResult missing;
    ASSERT_TRUE(Run("svc0a", missing));
    EXPECT_EQ(missing.out, "svc0a ran\n");
    EXPECT_EQ(NinjaCalls().back(), "suite");
    EXPECT_EQ(Built(), programs_ + 2);

    // The monitor and the daemon by their names, with their arguments; no
    // program of the port BIOS's own is built for them.
    rig::PipedResult monitor;
    ASSERT_TRUE(Run("portbios-monitor", monitor, false, {"--plain", "3"}));
    EXPECT_EQ(monitor.exit_code, 0) << monitor.err;
    EXPECT_EQ(monitor.out, "portbios-monitor ran --plain 3\n");
    EXPECT_EQ(NinjaCalls().back(), "portbios-monitor");
    rig::PipedResult daemon;
    ASSERT_TRUE(Run("portbiosd", daemon, false, {"status"}));
    EXPECT_EQ(daemon.out, "portbiosd ran status\n");
    EXPECT_EQ(NinjaCalls().back(), "portbiosd");

    // The monitor missing (a build from before it was installed): all again.
    fs::remove(root_ / "build" / "bin" / "portbios-monitor");
    rig::PipedResult without_monitor;
    ASSERT_TRUE(Run("svc08", without_monitor));
    EXPECT_EQ(NinjaCalls().back(), "suite");
    EXPECT_EQ(Built(), programs_ + 2);
}

TEST_F(RunScript, ANameThatIsNoProgramRunsNothing) {
    rig::PipedResult unknown;
    ASSERT_TRUE(Run("svc99", unknown));
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("run: no program named 'svc99'; ./run lists them\n"),
              std::string::npos)
        << unknown.err;
    EXPECT_TRUE(NinjaCalls().empty()) << "nothing built";
}

TEST_F(RunScript, ABuildThatFailsRunsNothingAndSaysWhy) {
    rig::PipedResult failed;
    ASSERT_TRUE(Run("svc08", failed, true));
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("error: a stand-in's error\n"), std::string::npos) << failed.err;
}

// Stand-ins for what ./test runs: cmake configures and builds (the build
// named by STAND_IN_BUILD_FAILS fails), ctest prints its summary of ten
// tests (two fail in the build named by STAND_IN_TESTS_FAIL; in the one named
// by STAND_IN_NO_TESTS it finds none, and exits 0 as CTest does when it is
// not told that this is an error), python3 passes the dependency check, and
// fuzz/run passes unless STAND_IN_FUZZ_FAILS.
constexpr const char* kTestCmake = R"sh(#!/bin/sh
[ "$3" = -B ] && mkdir -p "$4"
if [ "$1" = --build ] && [ "$(basename "$2")" = "${STAND_IN_BUILD_FAILS:-}" ]; then
    echo "FAILED: a stand-in's build"
    exit 1
fi
exit 0
)sh";
constexpr const char* kTestCtest = R"sh(#!/bin/sh
[ "$1" = --test-dir ] && name=$(basename "$2")
echo "test output of $name"
if [ "$name" = "${STAND_IN_NO_TESTS:-}" ]; then
    echo "No tests were found!!!"
    exit 0
fi
if [ "$name" = "${STAND_IN_TESTS_FAIL:-}" ]; then
    echo "80% tests passed, 2 tests failed out of 10"
    exit 8
fi
echo "100% tests passed, 0 tests failed out of 10"
)sh";
constexpr const char* kTestPython = "#!/bin/sh\nexit 0\n";
constexpr const char* kTestFuzz = R"sh(#!/bin/sh
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/build-fuzz/artifacts"
: >"$root/build-fuzz/artifacts/missing"
if [ -n "${STAND_IN_FUZZ_FAILS:-}" ]; then
    echo fuzz_b >"$root/build-fuzz/artifacts/failures"
    exit 1
fi
: >"$root/build-fuzz/artifacts/failures"
)sh";

class TestScript : public testing::Test {
protected:
    void SetUp() override {
        const fs::path source(SUITE_SOURCE_DIR);
        fs::copy_file(source / "test", root_ / "test");
        fs::create_directories(root_ / "scripts");
        fs::copy_file(source / "scripts" / "deps.sh", root_ / "scripts" / "deps.sh");
        fs::create_directories(root_ / "tests");
        fs::copy_file(source / "tests" / "waiting-tests", root_ / "tests" / "waiting-tests");
        fs::create_directories(root_ / "fuzz" / "corpus" / "fuzz_a");
        fs::create_directories(root_ / "fuzz" / "corpus" / "fuzz_b");
        WriteFile(root_ / "fuzz" / "run", kTestFuzz, true);
        WriteFile(root_ / "tools" / "cmake", kTestCmake, true);
        WriteFile(root_ / "tools" / "ctest", kTestCtest, true);
        WriteFile(root_ / "tools" / "python3", kTestPython, true);
    }

    rig::TempDir dir_;
    fs::path root_ = dir_.Path();
};

TEST_F(TestScript, EndsWithOneLineThatGivesItsVerdictAndTheCounts) {
    struct Case {
        const char* what;
        std::pair<std::string, std::string> stand_in;  // how a stand-in fails; none when empty
        int exit_code;
        std::string last_line;
    };
    const Case cases[] = {
        {"everything passes",
         {},
         0,
         "test: passed: 10 tests in build/, 10 tests in build-sanitize/, 2 fuzz targets"},
        {"tests fail in the plain build",
         {"STAND_IN_TESTS_FAIL", "build"},
         1,
         "test: failed: 2 of 10 tests in build/"},
        {"tests fail under the sanitizers",
         {"STAND_IN_TESTS_FAIL", "build-sanitize"},
         1,
         "test: failed: 2 of 10 tests in build-sanitize/ (passed before it: 10 tests in build/)"},
        {"no tests are found",
         {"STAND_IN_NO_TESTS", "build"},
         1,
         "test: failed: no tests found in build/"},
        {"a build fails",
         {"STAND_IN_BUILD_FAILS", "build-sanitize"},
         1,
         "test: failed: the build in build-sanitize/ (passed before it: 10 tests in build/)"},
        {"a fuzz target finds a fault",
         {"STAND_IN_FUZZ_FAILS", "1"},
         1,
         "test: failed: 1 of 2 fuzz targets (a fault found, or not built) (passed before it: 10 "
         "tests in build/, 10 tests in build-sanitize/)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::RunOptions options;
        options.env = {{"PATH", (root_ / "tools").string() + ":/usr/local/bin:/usr/bin:/bin"}};
        if (!c.stand_in.first.empty()) options.env.push_back(c.stand_in);
        rig::PipedResult result;
        ASSERT_TRUE(rig::RunPiped((root_ / "test").string(), "", options, result));
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        std::string out = result.out;
        ASSERT_TRUE(out.ends_with("\n")) << out;
        out.pop_back();
        EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.last_line) << out;
    }
}

}  // namespace
}  // namespace run_script_test
