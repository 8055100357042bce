// How a program spawns the daemon: which signals it puts back to their
// defaults in the child (the caught ones, read from the kernel's account of
// the process), and what the spawned process finds: its own session, an
// empty signal mask, what was ignored still ignored, its standard streams
// and the notice descriptor in place and nothing else of the program's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/spawn.h"
#include "tests/support/eventually.h"

namespace dos_spawn_test {
namespace {

std::vector<int> Members(const sigset_t& set) {
    std::vector<int> members;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&set, signal_number) == 1) members.push_back(signal_number);
    }
    return members;
}

std::vector<int> Every() {
    sigset_t every;
    sigfillset(&every);
    return Members(every);
}

TEST(DosSpawn, CaughtSignalsAreReadFromTheProcessStatus) {
    const struct {
        const char* name;
        std::string text;
        std::vector<int> caught;
    } cases[] = {
        {"none", "Name:\tsvc08\nSigIgn:\t0000000000001000\nSigCgt:\t0000000000000000\n", {}},
        {"bit N - 1 is signal N",
         "Name:\tx\nSigCgt:\t0000000000004a03\n",
         {SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGTERM}},
        {"the real-time ones too", "Name:\tx\nSigCgt:\t8000000200000000\n", {34, 64}},
        {"upper-case digits", "Name:\tx\nSigCgt:\t000000000000000A\n", {SIGINT, SIGILL}},
        {"the last line, without its newline", "Name:\tx\nSigCgt:\t0000000000000001", {SIGHUP}},
        {"no such line: every signal", "Name:\tx\nSigIgn:\t0000000000000000\n", Every()},
        {"no text: every signal", "", Every()},
        {"not hexadecimal: every signal", "Name:\tx\nSigCgt:\t00000000000000g1\n", Every()},
        {"empty: every signal", "Name:\tx\nSigCgt:\t\n", Every()},
        {"too long: every signal", "Name:\tx\nSigCgt:\t00000000000000001\n", Every()},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Members(dos::link::CaughtSignals(row.text)), row.caught) << row.name;
    }
}

void Handler(int) {}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Pipe() {
        CloseWriteEnd();
        if (read_end >= 0) close(read_end);
    }
    void CloseWriteEnd() {
        if (write_end >= 0) close(write_end);
        write_end = -1;
    }
    std::string ReadAll() const {
        std::string text;
        char chunk[1024];
        ssize_t count = 0;
        while ((count = read(read_end, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<std::size_t>(count));
        }
        return text;
    }
};

std::string ReadFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[1024];
    ssize_t count = 0;
    while ((count = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(count));
    }
    close(fd);
    return text;
}

// The value of the line of `status` (a /proc status) named `name`.
std::string Field(const std::string& status, const std::string& name) {
    const std::size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) return "(none)";
    const std::size_t from = at + name.size() + 3;
    return status.substr(from, status.find('\n', from) - from);
}

// What /proc says the descriptors of `pid` are, fd by fd.
std::string Descriptors(pid_t pid) {
    std::string listed;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        char target[256] = {};
        const ssize_t length =
            readlink((folder + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (length < 0) continue;
        const std::string text(target, static_cast<std::size_t>(length));
        listed += std::to_string(fd) + " " + text.substr(0, text.find(':')) + "\n";
    }
    return listed;
}

// The child, handed a program with a handler, an ignored signal, a blocked
// one and a descriptor of its own, ends up as cat waiting on the notice
// descriptor (here a pipe's reading end, which the test holds the other end
// of), and is looked at from outside while it waits.
TEST(DosSpawn, TheChildHasItsOwnSessionAClearMaskAndOnlyItsOwnDescriptors) {
    struct sigaction handled {};
    handled.sa_handler = Handler;
    sigemptyset(&handled.sa_mask);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    struct sigaction old_usr1 {};
    struct sigaction old_usr2 {};
    ASSERT_EQ(sigaction(SIGUSR1, &handled, &old_usr1), 0);
    ASSERT_EQ(sigaction(SIGUSR2, &ignored, &old_usr2), 0);
    sigset_t blocked;
    sigset_t old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGWINCH);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

    Pipe err;
    Pipe hold;   // the child reads its end until the test closes the other
    Pipe extra;  // the program's own: the child holds none of it
    ASSERT_GE(extra.write_end, 0);
    ASSERT_EQ(fcntl(extra.write_end, F_SETFD, 0), 0);
    char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                          const_cast<char*>("exec cat <&3"), nullptr};
    char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    pid_t pid = 0;
    const std::optional<std::string> failure =
        dos::link::SpawnInOwnSession({.path = "/bin/sh",
                                      .argv = argv,
                                      .envp = envp,
                                      .stderr_fd = err.write_end,
                                      .notice_fd = hold.read_end,
                                      .notice_target = 3},
                                     pid);
    sigaction(SIGUSR1, &old_usr1, nullptr);
    sigaction(SIGUSR2, &old_usr2, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_FALSE(failure) << *failure;
    const std::string proc = "/proc/" + std::to_string(pid);
    // Looked at once cat waits in its read: before that the loader may still
    // hold a library open.
    EXPECT_TRUE(rig::Eventually([&] {
        const std::string call = ReadFile(proc + "/syscall");
        return ReadFile(proc + "/comm") == "cat\n" &&
               call.substr(0, call.find(' ')) == std::to_string(SYS_read);
    }));
    const std::string status = ReadFile(proc + "/status");
    const std::string stat = ReadFile(proc + "/stat");
    const std::string descriptors = Descriptors(pid);
    hold.CloseWriteEnd();
    err.CloseWriteEnd();
    int ended = 0;
    ASSERT_EQ(waitpid(pid, &ended, 0), pid);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << err.ReadAll();

    EXPECT_EQ(Field(status, "SigBlk"), "0000000000000000") << "the mask cleared";
    const unsigned long long ignored_bits = std::stoull(Field(status, "SigIgn"), nullptr, 16);
    EXPECT_NE(ignored_bits & (1ULL << (SIGUSR2 - 1)), 0u) << "what was ignored stays so";
    // stat: pid (comm) state ppid pgrp session ...
    long session = 0;
    ASSERT_EQ(std::sscanf(stat.substr(stat.rfind(')') + 2).c_str(), "%*c %*d %*d %ld", &session),
              1);
    EXPECT_EQ(session, pid) << "the leader of its own session";
    // Standard input is the notice pipe here: the shell put it there.
    EXPECT_EQ(descriptors, "0 pipe\n1 /dev/null\n2 pipe\n3 pipe\n");
}

TEST(DosSpawn, AnExecThatFailsGivesItsReason) {
    Pipe err;
    Pipe notices;
    char* const argv[] = {const_cast<char*>("/nonexistent/portbiosd"), nullptr};
    char* const envp[] = {nullptr};
    pid_t pid = 0;
    const std::optional<std::string> failure =
        dos::link::SpawnInOwnSession({.path = "/nonexistent/portbiosd",
                                      .argv = argv,
                                      .envp = envp,
                                      .stderr_fd = err.write_end,
                                      .notice_fd = notices.write_end,
                                      .notice_target = 3},
                                     pid);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "No such file or directory");
}

}  // namespace
}  // namespace dos_spawn_test
