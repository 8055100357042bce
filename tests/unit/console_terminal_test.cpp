// The console on a real terminal and on a stream: each test runs the console
// in a child process, on a pseudo-terminal of the test rig or with pipes for
// its standard streams, and drives it from here as a person or a script would.
// Every wait is bounded; every child is stopped before its test ends.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"

namespace console_terminal_test {
namespace {

using Clock = std::chrono::steady_clock;
using rig::MillisecondsLeft;
constexpr std::chrono::milliseconds kBound{rig::kWaitBoundMs};

// Loops because write may take only part of the bytes, and tries again when a signal interrupts
// it. A failed assertion leaves this helper alone: the failure is recorded, but the calling test
// goes on.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        ASSERT_GT(written, 0) << "write: " << errno;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Waits for `pid` to end; past the bound it is stopped and nothing returned.
std::optional<int> WaitForExit(pid_t pid) {
    if (std::optional<int> status = rig::WaitForChild(pid, rig::kWaitBoundMs)) return status;
    rig::StopChild(pid);
    return std::nullopt;
}

// What the child does before its body: a known locale, no core files.
void PrepareChild() {
    setenv("LC_ALL", "C.UTF-8", 1);
    // SIGQUIT, one of the ways out tested below, dumps core by default; with a limit of zero no
    // core file is written.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

// A child whose standard streams are a pseudo-terminal of 80x25. It waits for
// `Release` before it runs `body` (its first use of the console), then exits
// through std::exit(0), as a program returning from main does.
class PtyChild {
public:
    struct Options {
        int stderr_fd = -1;  // standard error elsewhere than the terminal
        bool ignore_hangup = false;
        bool input_from_null = false;  // standard input /dev/null, not the terminal
    };

    explicit PtyChild(const std::function<void()>& body) : PtyChild(body, Options{}) {}

    PtyChild(const std::function<void()>& body, Options options)
        : pty_(rig::PtyOptions{.raw = false, .master_blocks = true, .rows = 25, .columns = 80}) {
        int go[2] = {-1, -1};
        if (!pty_.ok() || pipe(go) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // The slave becomes the child's controlling terminal and its
            // standard streams; the master is the test's alone.
            close(go[1]);
            close(pty_.master());
            if (login_tty(pty_.slave()) != 0) _exit(121);
            PrepareChild();
            if (options.stderr_fd >= 0) dup2(options.stderr_fd, STDERR_FILENO);
            if (options.input_from_null) {
                const int null = open("/dev/null", O_RDONLY);
                if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(122);
            }
            if (options.ignore_hangup) signal(SIGHUP, SIG_IGN);
            char byte = 0;
            if (read(go[0], &byte, 1) != 1) _exit(120);
            body();
            std::exit(0);
        }
        close(go[0]);
        go_ = go[1];
    }

    ~PtyChild() {
        // After WaitExit the child is gone and its number may belong to another process, so it
        // must not be stopped again.
        if (pid_ > 0 && !ended_) rig::StopChild(pid_);
        if (go_ >= 0) close(go_);
    }

    bool Started() const { return pid_ > 0 && pty_.ok(); }
    pid_t Pid() const { return pid_; }

    void Release() {
        WriteAll(go_, "g");
        close(go_);
        go_ = -1;
    }

    void Send(std::string_view bytes) { WriteAll(pty_.master(), bytes); }

    // Reads the screen until `text` shows after what earlier waits matched.
    bool WaitFor(std::string_view text) {
        const Clock::time_point deadline = Clock::now() + kBound;
        for (;;) {
            // The search starts behind the last match, so waits must follow the order of the
            // output. It comes before the poll because one read can bring the text of several
            // waits.
            const std::size_t at = screen_.find(text, matched_);
            if (at != std::string::npos) {
                matched_ = at + text.size();
                return true;
            }
            pollfd ready{.fd = pty_.master(), .events = POLLIN, .revents = 0};
            if (poll(&ready, 1, MillisecondsLeft(deadline)) <= 0) return false;
            char chunk[256];
            const ssize_t got = read(pty_.master(), chunk, sizeof chunk);
            if (got <= 0) return false;
            screen_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    const std::string& Screen() const { return screen_; }

    // Once the child has ended: every byte it wrote, all of it now in the
    // terminal's queue.
    std::string DrainedScreen() {
        for (;;) {
            pollfd ready{.fd = pty_.master(), .events = POLLIN, .revents = 0};
            if (poll(&ready, 1, 0) <= 0) return screen_;
            char chunk[256];
            const ssize_t got = read(pty_.master(), chunk, sizeof chunk);
            if (got <= 0) return screen_;
            screen_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Asks through the test's own slave descriptor, which stays open after the child has ended;
    // that lets a test compare the settings left behind.
    termios Settings() const {
        termios settings{};
        tcgetattr(pty_.slave(), &settings);
        return settings;
    }
    int SetSettings(const termios& settings) { return tcsetattr(pty_.slave(), TCSANOW, &settings); }

    std::optional<int> WaitExit() {
        ended_ = true;
        return WaitForExit(pid_);
    }

    // The far end goes away: the terminal hangs up.
    void HangUp() {
        // The child closed its copy of the master, so closing this one is the real hang-up.
        // Nothing can be sent or read through the terminal afterwards.
        pty_.CloseSlave();
        pty_.CloseMaster();
    }

private:
    rig::PtyPair pty_;
    pid_t pid_ = -1;
    int go_ = -1;
    bool ended_ = false;
    std::string screen_;
    std::size_t matched_ = 0;
};

std::string Printable(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        // Where char is signed, a byte of 0x80 or more would be negative and pass for a control
        // code. With the cast UTF-8 text stays as it is, and Escape becomes "<1B>".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "<%02X>", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

void ExpectKeyMode(const termios& settings) {
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | IEXTEN), 0u);
    EXPECT_NE(settings.c_lflag & ISIG, 0u);
    EXPECT_EQ(settings.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(settings.c_oflag & (OPOST | ONLCR), tcflag_t{OPOST | ONLCR});
    EXPECT_EQ(settings.c_cc[VINTR], 0x03);
    EXPECT_EQ(settings.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(settings.c_cc[VSUSP], _POSIX_VDISABLE);
}

void ExpectSameSettings(const termios& actual, const termios& expected) {
    EXPECT_EQ(actual.c_iflag, expected.c_iflag);
    EXPECT_EQ(actual.c_oflag, expected.c_oflag);
    EXPECT_EQ(actual.c_lflag, expected.c_lflag);
    for (int slot : {VINTR, VQUIT, VSUSP, VMIN, VTIME, VEOF}) {
        EXPECT_EQ(actual.c_cc[slot], expected.c_cc[slot]) << "c_cc slot " << slot;
    }
}

TEST(ConsoleOnATerminal, KeyModeIsOnWhenThePromptShowsAndKeysTypedEarlierAreKept) {
    PtyChild child([] {
        dos::printf("ready>");
        dos::printf("[%d]", dos::getch());
        // Holds the child in key mode while the test looks at the settings; the "x" sent later
        // lets it end.
        dos::getch();
    });
    ASSERT_TRUE(child.Started());
    const termios before = child.Settings();
    child.Send("7");
    ASSERT_TRUE(child.WaitFor("7"));  // echoed: the key is in, before the console starts
    child.Release();
    ASSERT_TRUE(child.WaitFor("ready>"));
    // The "7" has code 55. A switch to key mode that discarded pending input would leave getch
    // waiting here until the bound.
    EXPECT_TRUE(child.WaitFor("[55]")) << Printable(child.Screen());
    ExpectKeyMode(child.Settings());
    child.Send("x");
    const std::optional<int> status = child.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    ExpectSameSettings(child.Settings(), before);
}

TEST(ConsoleOnATerminal, EveryWayOutPutsTheSettingsBack) {
    struct WayOut {
        const char* name;
        std::function<void(PtyChild&)> end;
        int exit_code;  // when it exits
        int signal;     // when a signal ends it
    };
    // Ctrl-C goes in as a byte, so the terminal has to turn it into SIGINT; the other signals are
    // sent to the process directly.
    const WayOut ways[] = {
        {"return from main", [](PtyChild& c) { c.Send("x"); }, 0, 0},
        {"std::exit", [](PtyChild& c) { c.Send("e"); }, 3, 0},
        {"Ctrl-C", [](PtyChild& c) { c.Send("\x03"); }, 0, SIGINT},
        {"SIGTERM", [](PtyChild& c) { kill(c.Pid(), SIGTERM); }, 0, SIGTERM},
        {"SIGHUP", [](PtyChild& c) { kill(c.Pid(), SIGHUP); }, 0, SIGHUP},
        {"SIGQUIT", [](PtyChild& c) { kill(c.Pid(), SIGQUIT); }, 0, SIGQUIT},
    };
    for (const WayOut& way : ways) {
        SCOPED_TRACE(way.name);
        PtyChild child([] {
            dos::printf("ready>");
            if (dos::getch() == 'e') std::exit(3);
        });
        ASSERT_TRUE(child.Started());
        const termios before = child.Settings();
        child.Release();
        ASSERT_TRUE(child.WaitFor("ready>"));
        ExpectKeyMode(child.Settings());
        way.end(child);
        const std::optional<int> status = child.WaitExit();
        ASSERT_TRUE(status.has_value());
        // The child must die of the signal itself, not exit after catching it, so that whoever
        // waits for it sees the usual status.
        if (way.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == way.signal);
        } else {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == way.exit_code);
        }
        ExpectSameSettings(child.Settings(), before);
    }
}

// A program that ends in the middle of a line has that line ended on its
// way out, whichever it takes, so that the shell's prompt starts on a line
// of its own; one that ends at the start of a line gets nothing more. The
// same with the keys from a stream and the output on the terminal.
TEST(ConsoleOnATerminal, EveryWayOutEndsTheLineTheOutputWasLeftIn) {
    struct WayOut {
        const char* name;
        std::function<void(PtyChild&)> end;
    };
    const WayOut ways[] = {
        {"return from main", [](PtyChild& c) { c.Send("x"); }},
        {"std::exit", [](PtyChild& c) { c.Send("e"); }},
        {"Ctrl-C", [](PtyChild& c) { c.Send("\x03"); }},
        {"SIGTERM", [](PtyChild& c) { kill(c.Pid(), SIGTERM); }},
        {"SIGHUP", [](PtyChild& c) { kill(c.Pid(), SIGHUP); }},
        {"SIGQUIT", [](PtyChild& c) { kill(c.Pid(), SIGQUIT); }},
    };
    struct Ending {
        const char* written;
        const char* shown;  // as the terminal delivers it, exit included
    };
    const Ending endings[] = {{"\nready>", "\r\nready>\r\n"}, {"ready>\n", "ready>\r\n"}};
    for (const WayOut& way : ways) {
        for (const Ending& ending : endings) {
            SCOPED_TRACE(std::string(way.name) + ", " + Printable(ending.written));
            PtyChild child([&ending] {
                dos::printf("%s", ending.written);
                if (dos::getch() == 'e') std::exit(3);
            });
            ASSERT_TRUE(child.Started());
            child.Release();
            ASSERT_TRUE(child.WaitFor("ready>"));  // the key mode is set by then
            way.end(child);
            ASSERT_TRUE(child.WaitExit().has_value());
            EXPECT_EQ(child.DrainedScreen(), ending.shown) << Printable(child.Screen());
        }
    }
    for (const Ending& ending : endings) {
        SCOPED_TRACE(std::string("keys from a stream, ") + Printable(ending.written));
        PtyChild child(
            [&ending] {
                dos::printf("%s", ending.written);
                std::int16_t dx = 0;
                dos::scanf("%d", &dx);  // the input has ended: no number
            },
            PtyChild::Options{.input_from_null = true});
        ASSERT_TRUE(child.Started());
        child.Release();
        const std::optional<int> status = child.WaitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_EQ(child.DrainedScreen(), ending.shown) << Printable(child.Screen());
    }
    // A key read at the end of the input: the note on the same terminal
    // starts on a line of its own, and the line is not ended twice.
    PtyChild child(
        [] {
            dos::printf("\nready>");
            dos::getch();
        },
        PtyChild::Options{.input_from_null = true});
    ASSERT_TRUE(child.Started());
    child.Release();
    const std::optional<int> status = child.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_EQ(child.DrainedScreen(), "\r\nready>\r\n" + std::string(program_invocation_short_name) +
                                         ": end of keyboard input\r\n")
        << Printable(child.Screen());
}

TEST(ConsoleOnATerminal, KeysAreDecodedIntoThePcCodes) {
    PtyChild child([] {
        dos::printf("ready>");
        for (;;) dos::printf("[%d]", dos::getch());
    });
    ASSERT_TRUE(child.Started());
    child.Release();
    ASSERT_TRUE(child.WaitFor("ready>"));
    // An extended key takes two getch calls, 0 and then the scan code: the up arrow gives 0 and
    // 72. Escape followed by "x" forms no such key, so both codes come through, 27 and 120.
    const std::pair<const char*, const char*> keys[] = {
        {"\x1b[A", "[0][72]"}, {"\x1b", "[27]"},          {"\x7f", "[8]"},  {"\r", "[13]"},
        {"\x1bOP", "[0][59]"}, {"\x1b[15;5~", "[0][98]"}, {"\x1a", "[26]"}, {"\x1c", "[28]"},
        {"\x13", "[19]"},      {"\x1bx", "[27][120]"},
    };
    for (const auto& [sent, shown] : keys) {
        // One key at a time: sent together, the lone Escape and the bytes after it could be read
        // as one sequence.
        child.Send(sent);
        EXPECT_TRUE(child.WaitFor(shown))
            << Printable(sent) << " gave " << Printable(child.Screen());
    }
}

TEST(ConsoleOnATerminal, KbhitSeesAWaitingKeyWithoutTakingIt) {
    PtyChild child([] {
        dos::printf("ready>");
        for (;;) {
            while (dos::kbhit() == 0) usleep(1000);
            // [hit] and [idle] frame one unbroken run of keys. If kbhit fell to 0 between the 0
            // and the 80 of the down arrow, [idle] would come between them and the wait below
            // would fail.
            dos::printf("[hit]");
            while (dos::kbhit() != 0) dos::printf("[%d]", dos::getch());
            dos::printf("[idle]");
        }
    });
    ASSERT_TRUE(child.Started());
    child.Release();
    ASSERT_TRUE(child.WaitFor("ready>"));
    child.Send("\x1b[B");
    EXPECT_TRUE(child.WaitFor("[hit][0][80][idle]")) << Printable(child.Screen());
    child.Send("\x1b");  // a lone Escape does not stay unresolved
    EXPECT_TRUE(child.WaitFor("[hit][27][idle]")) << Printable(child.Screen());
}

TEST(ConsoleOnATerminal, NumericEntryIsTypedThroughTheLineEditor) {
    PtyChild child([] {
        std::int16_t value = 5;
        dos::printf("ready>");
        for (int entry = 0; entry < 4; ++entry) {
            const int result = dos::scanf("%d", &value);
            dos::printf("[%d,%d]", result, value);
        }
        dos::printf("[%d]", dos::getch());
    });
    ASSERT_TRUE(child.Started());
    child.Release();
    ASSERT_TRUE(child.WaitFor("ready>"));
    // DEL rubs out the 1, shown as backspace, blank, backspace; Escape drops the 4, shown as a
    // backslash and a new line; Enter completes "42 7". The first entry takes 42, the second takes
    // 7 from the rest of the same line.
    child.Send(
        "1\x7f"
        "4\x1b"
        "42 7\r");
    EXPECT_TRUE(child.WaitFor("1\b \b4\\\r\n42 7\r\n[1,42][1,7]")) << Printable(child.Screen());
    // One Ctrl-D answers both remaining entries with -1 and leaves value at 7, so the end is
    // remembered from call to call.
    child.Send("\x04");  // Ctrl-D on an empty line: the end of numeric input
    EXPECT_TRUE(child.WaitFor("[-1,7][-1,7]")) << Printable(child.Screen());
    child.Send("q");  // keys still come
    EXPECT_TRUE(child.WaitFor("[113]")) << Printable(child.Screen());
    const std::optional<int> status = child.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(ConsoleOnATerminal, TheCursorPositionIsAskedOnceAndThenFollowed) {
    PtyChild child([] {
        dos::printf("ready>");
        const int x = dos::wherex();
        const int y = dos::wherey();
        dos::printf("[%d,%d,%d]", x, y, dos::getch());
        dos::clrscr();
        dos::printf("ab");
        dos::printf("[%d,%d]", dos::wherex(), dos::wherey());
        dos::gotoxy(10, 5);
        dos::printf("[%d,%d]", dos::wherex(), dos::wherey());
        dos::gotoxy(81, 1);  // off the screen: ignored
        dos::printf("[%d,%d]", dos::wherex(), dos::wherey());
    });
    ASSERT_TRUE(child.Started());
    child.Release();
    ASSERT_TRUE(child.WaitFor("ready>\x1b[6n"));
    child.Send("a\x1b[7;21R");  // a key typed before the answer is kept
    // The terminal answers row first, so 7;21 becomes x 21 and y 7; 97 is the "a".
    EXPECT_TRUE(child.WaitFor("[21,7,97]")) << Printable(child.Screen());
    // "ab" moves the cursor from column 1 to 3. gotoxy(10, 5) is sent row first, and the six
    // characters of "[10,5]" move the position on to 16. The ignored gotoxy sends nothing, or its
    // sequence would stand between the last two.
    EXPECT_TRUE(child.WaitFor("\x1b[H\x1b[2Jab[3,1]\x1b[5;10H[10,5][16,5]"))
        << Printable(child.Screen());
    EXPECT_EQ(child.Screen().find("\x1b[6n", child.Screen().find("\x1b[6n") + 1),
              std::string::npos);
}

TEST(ConsoleOnATerminal, WithoutAnAnswerThePositionFollowedFromTheOutputIsUsed) {
    PtyChild child([] {
        dos::printf("\nready>");
        const int x = dos::wherex();
        const int y = dos::wherey();
        dos::printf("[%d,%d]", x, y);
    });
    ASSERT_TRUE(child.Started());
    child.Release();
    // The test leaves the query unanswered. Counted from 1,1, the line feed leads to row 2 and the
    // six characters of "ready>" to column 7.
    EXPECT_TRUE(child.WaitFor("[7,2]")) << Printable(child.Screen());
    EXPECT_EQ(child.Screen().find("\x1b[6n", child.Screen().find("\x1b[6n") + 1),
              std::string::npos);
}

TEST(ConsoleOnATerminal, AHangUpIsTheEndOfKeyboardInput) {
    int errors[2] = {-1, -1};
    ASSERT_EQ(pipe(errors), 0);
    PtyChild child(
        [] {
            dos::printf("ready>");
            dos::getch();
        },
        PtyChild::Options{.stderr_fd = errors[1], .ignore_hangup = true});
    // The child has its own copy; with this one closed, the read below cannot wait for a writer
    // once the child has ended.
    close(errors[1]);
    ASSERT_TRUE(child.Started());
    child.Release();
    ASSERT_TRUE(child.WaitFor("ready>"));
    child.HangUp();
    const std::optional<int> status = child.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    std::string note(256, '\0');
    const ssize_t got = read(errors[0], note.data(), note.size());
    close(errors[0]);
    note.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(note, std::string(program_invocation_short_name) + ": end of keyboard input\n");
}

struct StreamRun {
    std::optional<int> status;
    std::string out;
    std::string err;
    std::string left_in_input;  // what the child did not read
};

// Runs `body` in a child whose standard input holds `input` and ends, and
// whose standard output and error are collected.
StreamRun RunOnStreams(const std::string& input, const std::function<void()>& body,
                       const char* input_file = nullptr) {
    StreamRun run;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return run;
    WriteAll(in[1], input);  // small enough for the pipe
    // Closed before the fork, so the child inherits no write end and meets the end of input right
    // after the last byte.
    close(in[1]);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        PrepareChild();
        if (input_file != nullptr) {
            const int file = open(input_file, O_RDONLY);
            if (file < 0) _exit(121);
            dup2(file, STDIN_FILENO);
        } else {
            dup2(in[0], STDIN_FILENO);
        }
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], out[0], out[1], err[0], err[1]}) close(fd);
        body();
        std::exit(0);
    }
    // While the test held a write end, the reads below would not report the end and the loop would
    // run to its deadline.
    close(out[1]);
    close(err[1]);
    const Clock::time_point deadline = Clock::now() + kBound;
    pollfd streams[2] = {{.fd = out[0], .events = POLLIN, .revents = 0},
                         {.fd = err[0], .events = POLLIN, .revents = 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_streams = 2;
    // Both pipes are watched together, so a child that fills one is not left blocked in its write
    // while the test waits on the other.
    while (open_streams > 0 && poll(streams, 2, MillisecondsLeft(deadline)) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char chunk[256];
            const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0) close(stream.fd);
    }
    run.status = WaitForExit(pid);
    // The test kept its own read end of the input pipe, so bytes the child left are still there to
    // collect.
    fcntl(in[0], F_SETFL, O_NONBLOCK);
    char chunk[256];
    for (ssize_t got; (got = read(in[0], chunk, sizeof chunk)) > 0;) {
        run.left_in_input.append(chunk, static_cast<std::size_t>(got));
    }
    close(in[0]);
    return run;
}

// The child is forked without an exec, so it carries the test's own program name.
const std::string kEndNote =
    std::string(program_invocation_short_name) + ": end of keyboard input\n";

TEST(ConsoleOnAStream, AScriptRunsTheWholeDialogueAndEndsCleanly) {
    const StreamRun run = RunOnStreams("10\n81NH\x1b", [] {
        std::int16_t dx = 0;
        dos::printf("\nEnter DX : ");
        dos::scanf("%d", &dx);
        while (dos::kbhit() != 0) dos::getch();  // drops nothing of a script
        // The line end after 10 went with the numeric entry, and kbhit gave 0 although input was
        // waiting, so the loop above took none of 8, 1, N and H.
        for (int key = 0; key < 4; ++key) dos::printf("[%c]", dos::getch());
        dos::printf("[dx=%d]", dx);
        // Takes the Escape and echoes it as a left arrow, the picture of code 27 in the PC
        // character set.
        dos::getche();
        dos::getch();
        dos::printf("not reached");
    });
    EXPECT_EQ(run.out, "\nEnter DX : [8][1][N][H][dx=10]\u2190");
    EXPECT_EQ(run.err, kEndNote);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1);
}

// Output that is no terminal keeps the program's bytes as they are, its
// last line unended (on the way out of the end of input above too).
TEST(ConsoleOnAStream, TheLastLineIsLeftAsItWasWritten) {
    const StreamRun run = RunOnStreams("7\n", [] {
        std::int16_t dx = 0;
        dos::printf("\nEnter DX : ");
        dos::scanf("%d", &dx);
        dos::printf("[dx=%d]", dx);
    });
    EXPECT_EQ(run.out, "\nEnter DX : [dx=7]");
    ASSERT_TRUE(run.status.has_value());
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0);
}

TEST(ConsoleOnAStream, NumericEntriesReadLinesAndFailForGoodAtTheEnd) {
    const StreamRun run = RunOnStreams("12 34\n\n\nabc\n", [] {
        std::int16_t value = 0;
        const char* formats[] = {"%d", "%d", "%d", "%x", "%d", "%X"};
        for (const char* format : formats) {
            const int result = dos::scanf(format, &value);
            dos::printf("[%d,%d]", result, value);
        }
    });
    // 34 comes from the rest of the first line. An entry that meets only emptiness returns 0 and
    // leaves the 34; "abc" as hexadecimal is 2748. Past the end each entry returns -1 and the
    // program goes on, where getch would end it, so no end note is written.
    EXPECT_EQ(run.out, "[1,12][1,34][0,34][1,2748][-1,2748][-1,2748]");
    EXPECT_EQ(run.err, "");
}

TEST(ConsoleOnAStream, NothingIsTakenFromTheStreamBeyondWhatWasRead) {
    const StreamRun run = RunOnStreams("5 6\nXY", [] {
        std::uint16_t value = 0;
        dos::scanf("%d", &value);
        dos::printf("[%d]", value);
        dos::printf("[%c]", dos::getch());
    });
    // The 6 left over from the entry's line is not handed to getch, which takes the next byte of
    // the stream. Reading ahead would have emptied the pipe of the Y as well.
    EXPECT_EQ(run.out, "[5][X]");
    EXPECT_EQ(run.left_in_input, "Y");
}

// An endless stream without line ends (/dev/zero): an entry takes a piece of
// bounded size, finds no number in it and leaves its variable alone; single
// keys are the stream's bytes. The program runs its course and ends.
TEST(ConsoleOnAStream, AStreamWithoutLineEndsIsReadInBoundedPieces) {
    const StreamRun run = RunOnStreams(
        "",
        [] {
            std::int16_t value = 7;
            const int result = dos::scanf("%d", &value);
            dos::printf("[%d,%d][%d]", result, value, dos::getch());
        },
        "/dev/zero");
    EXPECT_EQ(run.out, "[0,7][0]");
    ASSERT_TRUE(run.status.has_value()) << "it ended";
    EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0);
}

// The longest line a program asks for is one piece; a longer one is cut
// after a blank, so that every number in it is read whole.
TEST(ConsoleOnAStream, ALongLineIsReadWhole) {
    // A file carries the line because 90000 bytes exceed the default capacity of a Linux pipe, and
    // RunOnStreams writes its input before the child starts.
    char path[] = "/tmp/console-long-line-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string line;
    for (int i = 0; i < 30000; ++i) line += "4F ";  // 90000 bytes, past one piece
    line += "FFFF\n";
    WriteAll(fd, line);
    close(fd);
    const StreamRun run = RunOnStreams(
        "",
        [] {
            unsigned count = 0;
            std::uint16_t value = 0;
            while (dos::scanf("%X", &value) == 1 && value != 0xFFFF) {
                // A number cut in two would come out as 4 and F, neither of them 0x4F, and the
                // count would fall short of 30000.
                if (value == 0x4F) ++count;
            }
            dos::printf("[%u,%X]", count, value);
        },
        path);
    unlink(path);
    EXPECT_EQ(run.out, "[30000,FFFF]");
}

// Stopped, the terminal reset meanwhile (a shell's `reset`, stty sane), and
// continued: single keys are single keys again, without Enter.
TEST(ConsoleOnATerminal, KeyModeComesBackAfterAStop) {
    PtyChild child([] {
        dos::printf("ready>");
        dos::printf("[%d]", dos::getch());
    });
    ASSERT_TRUE(child.Started());
    child.Release();
    ASSERT_TRUE(child.WaitFor("ready>"));
    ASSERT_EQ(kill(child.Pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child.Pid(), &status, WUNTRACED), child.Pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    termios line_mode = child.Settings();
    line_mode.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(child.SetSettings(line_mode), 0);
    ASSERT_EQ(kill(child.Pid(), SIGCONT), 0);
    rig::Eventually([&] { return (child.Settings().c_lflag & ICANON) == 0; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(kBound));
    ExpectKeyMode(child.Settings());
    child.Send("7");
    EXPECT_TRUE(child.WaitFor("[55]")) << Printable(child.Screen());
    const std::optional<int> ended = child.WaitExit();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
}

}  // namespace
}  // namespace console_terminal_test
