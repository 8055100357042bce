// The dialogue driver, on small shell scripts in place of the suite's
// programs: the terminal it gives, the keys it types, its answer to a
// cursor-position query, and its bounds.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "tests/support/dialogue.h"
#include "tests/support/piped_run.h"
#include "tests/support/text.h"

namespace support_dialogue_test {
namespace {

// Runs short /bin/sh scripts on a pseudo-terminal through rig::Dialogue, and over plain pipes
// through rig::RunPiped, to check the helpers that the dialogue tests rest on. Script supplies the
// "-c" arguments and a fixed socket path, which the scripts at most print. A dialogue test waits
// for text or types keys, then calls WaitExit before it looks at the full output, the exit code or
// the signal. The pipe tests get all of that at once in a PipedResult.
rig::RunOptions Script(const std::string& script) {
    rig::RunOptions options;
    options.socket_path = "/tmp/portbios-rig-test.sock";
    options.args = {"-c", script};
    return options;
}

TEST(Dialogue, GivesAFixedTerminalAndAControlledEnvironment) {
    // Set in the test's own process, so that "unset" in the script's output shows that the child
    // does not inherit it.
    setenv("RIG_TEST_OWN_VARIABLE", "1", 1);
    rig::Dialogue run("/bin/sh", Script("stty size; echo \"$PORTBIOS_SOCKET $PORTBIOS_DAEMON "
                                        "$LC_ALL $TERM ${RIG_TEST_OWN_VARIABLE-unset}\""));
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.Output(), rig::PtyText("25 80\n/tmp/portbios-rig-test.sock "
                                         "/nonexistent/portbiosd C.UTF-8 xterm unset\n"));
    EXPECT_EQ(run.ExitCode(), 0);
}

TEST(Dialogue, TypesKeysAsTheTerminalSendsThem) {
    // The prompt is printed after stty, so once it is seen the terminal is already raw: keys
    // arrive without a line end, and the carriage return of <enter> stays 0d. head takes exactly
    // five bytes: three for <up>, one for x, one for <enter>.
    rig::Dialogue run("/bin/sh", Script("stty raw -echo; printf 'ready>'; "
                                        "head -c 5 | od -An -tx1; exit 3"));
    ASSERT_TRUE(run.Answer("ready>", "<up>x<enter>"));
    ASSERT_TRUE(run.WaitExit());
    EXPECT_NE(run.Output().find(" 1b 5b 41 78 0d"), std::string::npos)
        << rig::Printable(run.Output());
    EXPECT_EQ(run.ExitCode(), 3);
}

TEST(Dialogue, AnswersACursorPositionQueryFromTheScreen) {
    // The line end and "abc" leave the cursor at row 2, column 4, so the answer is the six bytes
    // ESC [ 2 ; 4 R that head waits for. tr turns the ESC into E, so that the echoed answer is
    // plain text on the screen.
    rig::Dialogue run("/bin/sh", Script("stty raw -echo; printf '\\r\\nabc\\033[6n'; "
                                        "head -c 6 | tr '\\033' E"));
    // No keys are typed here: the query has to be answered while this wait runs, or head would not
    // end.
    ASSERT_TRUE(run.WaitExit());
    EXPECT_EQ(run.Output(), "\r\nabc\x1b[6nE[2;4R");  // the query kept, the answer echoed back
    EXPECT_EQ(run.ScreenText(), "\nabcE[2;4R");
}

TEST(Dialogue, KeepsStandardErrorApartWhenAsked) {
    rig::RunOptions options = Script("echo out; echo err >&2; exit 1");
    options.separate_stderr = true;
    rig::Dialogue run("/bin/sh", options);
    ASSERT_TRUE(run.WaitExit());
    // Standard output still passes through the terminal, which turns \n into \r\n; standard error
    // does not, so its line feed stays bare.
    EXPECT_EQ(run.Output(), "out\r\n");
    EXPECT_EQ(run.Stderr(), "err\n");
    EXPECT_EQ(run.ExitCode(), 1);
}

TEST(Dialogue, AWaitThatRunsOutFailsWithTheOutputSoFar) {
    // read keeps the script alive, so the second wait ends by its 100 ms bound and not because the
    // program is gone.
    rig::Dialogue run("/bin/sh", Script("printf 'partial'; read line"));
    ASSERT_TRUE(run.WaitFor("partial"));
    testing::AssertionResult waited = run.WaitFor("never", 100);
    EXPECT_FALSE(waited);
    EXPECT_NE(std::string(waited.message()).find("partial"), std::string::npos) << waited.message();
}

TEST(Dialogue, TextIsLookedForAfterTheLastTextFound) {
    rig::Dialogue run("/bin/sh", Script("printf 'one two'"));
    ASSERT_TRUE(run.WaitFor("one"));
    ASSERT_TRUE(run.WaitFor("two"));
    // "one" is still in the output, but the search now starts behind "two".
    EXPECT_FALSE(run.WaitFor("one", 100));
}

TEST(Dialogue, AProgramThatDoesNotEndIsKilled) {
    // With TERM ignored and an endless loop, nothing short of SIGKILL ends the script.
    rig::Dialogue run("/bin/sh", Script("trap '' TERM; while :; do sleep 1; done"));
    EXPECT_FALSE(run.WaitExit(100));
    EXPECT_EQ(run.TermSignal(), SIGKILL);
}

TEST(Dialogue, AProgramThatCannotRunFailsEveryWait) {
    rig::Dialogue run("/nonexistent/svc", rig::RunOptions{});
    EXPECT_FALSE(run.WaitFor("Enter DX : "));
    EXPECT_FALSE(run.Type("10<enter>"));
    EXPECT_FALSE(run.WaitExit());
}

TEST(Dialogue, RejectsAnUnknownKeySymbol) {
    rig::Dialogue run("/bin/sh", Script("read line"));
    EXPECT_FALSE(run.Type("<nokey>"));
}

TEST(PipedRun, FeedsTheInputAndCollectsBothOutputs) {
    rig::RunOptions options;
    options.args = {"-c", "read a; echo \"got $a\"; echo warn >&2; exit 4"};
    rig::PipedResult result;
    ASSERT_TRUE(rig::RunPiped("/bin/sh", "10\n", options, result));
    EXPECT_EQ(result.out, "got 10\n");
    EXPECT_EQ(result.err, "warn\n");
    EXPECT_EQ(result.exit_code, 4);
}

TEST(PipedRun, AProgramThatStopsReadingEarlyDoesNotHurtTheTest) {
    rig::RunOptions options;
    options.args = {"-c", "exit 0"};
    rig::PipedResult result;
    // 1 MiB is more than a pipe holds by default on Linux, so input is still unwritten when the
    // script exits. The broken pipe must neither kill the test by SIGPIPE nor make RunPiped fail.
    ASSERT_TRUE(rig::RunPiped("/bin/sh", std::string(1 << 20, 'x'), options, result));
    EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
}  // namespace support_dialogue_test
