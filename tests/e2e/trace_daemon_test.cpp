// The daemon's trace end to end: programs run against a traced daemon, and
// the trace read back line by line: every call with its program, pid,
// registers and the bytes it moved, a waiting call once, and the session's
// start and stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace trace_daemon_test {
namespace {

constexpr const char* kJq = "/usr/bin/jq";

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The value of a top-level field of one trace line, as written: a string
// without its quotes, a number as its digits. The trace's top-level keys
// occur nowhere else in a line, and its strings here hold no quotes.
std::optional<std::string> Field(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::size_t begin = at + marker.size();
    if (line[begin] == '"') {
        const std::size_t end = line.find('"', begin + 1);
        return line.substr(begin + 1, end - begin - 1);
    }
    const std::size_t end = line.find_first_of(",}", begin);
    return line.substr(begin, end - begin);
}

struct Expected {
    const char* program;
    const char* function;
    const char* port;
    std::optional<std::string> bytes;
};

TEST(TraceDaemon, EveryCallIsReadBackWithTheBytesItMoved) {
    rig::TempDir dir;
    const std::string trace = dir.File("trace.jsonl");
    rig::Daemon daemon({"--trace", trace});
    ASSERT_TRUE(daemon.Ready());
    const rig::RunOptions options = daemon.ProgramOptions();

    // Two characters round a loopback plug, taken back, and the third
    // receive waiting for its time-out; a block across a cable.
    rig::PipedResult run;
    ASSERT_TRUE(rig::RunPiped("svc01", "8\nhd4F 4B\nffff\n", options, run));
    ASSERT_TRUE(rig::RunPiped("svc02", "8\nh3\n", options, run));
    ASSERT_TRUE(rig::RunPiped("svc0e", "0\nan5\nr", options, run));
    ASSERT_TRUE(rig::RunPiped("svc0a", "1\n", options, run));  // moves nothing
    ASSERT_TRUE(daemon.Stop()) << daemon.Log();

    const std::vector<std::string> lines = Lines(trace);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Field(lines.front(), "type"), "start");
    EXPECT_EQ(Field(lines.back(), "type"), "stop");
    EXPECT_EQ(Field(lines.front(), "pid"), std::to_string(daemon.Pid()));
    EXPECT_EQ(Field(lines.front(), "socket"), daemon.SocketPath());

    const Expected expected[] = {
        {"svc01", "01", "8", "4F"},         {"svc01", "01", "8", "4B"},
        {"svc02", "02", "8", "4F"},         {"svc02", "02", "8", "4B"},
        {"svc02", "02", "8", std::nullopt},  // the time-out
        {"svc0e", "0E", "0", "2021222324"}, {"svc0a", "0A", "1", std::nullopt},
    };
    std::vector<std::string> calls;
    for (const std::string& line : lines) {
        if (Field(line, "type") == "call") calls.push_back(line);
    }
    ASSERT_EQ(calls.size(), std::size(expected)) << lines.size() << " lines";
    double previous_mono_s = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& call = calls[i];
        SCOPED_TRACE(call);
        EXPECT_EQ(Field(call, "program"), expected[i].program);
        EXPECT_EQ(Field(call, "function"), expected[i].function);
        EXPECT_EQ(Field(call, "port"), expected[i].port);
        EXPECT_EQ(Field(call, "bytes"), expected[i].bytes);
        const std::string pid = Field(call, "pid").value_or("0");
        EXPECT_GT(std::stol(pid), 0);
        EXPECT_NE(std::stol(pid), daemon.Pid());
        // "2025-01-31T09:30:12.345Z"
        const std::string time = Field(call, "time").value_or("");
        EXPECT_EQ(time.size(), 24u);
        EXPECT_EQ(time.substr(time.size() - 5, 1), ".");
        const double mono_s = std::stod(Field(call, "mono_s").value_or("0"));
        EXPECT_GE(mono_s, previous_mono_s);
        previous_mono_s = mono_s;
    }
    // The 0x02 that waited is written once, when it completed, with its
    // time-out: 100 units of 10 ms.
    EXPECT_GE(std::stod(Field(calls[4], "wait_ms").value_or("0")), 1000.0);
    EXPECT_NE(calls[4].find(R"("out":{"ax":"E000")"), std::string::npos);
    EXPECT_EQ(std::stod(Field(calls[2], "wait_ms").value_or("-1")), 0.0);
    EXPECT_NE(calls[5].find(R"("out":{"ax":"0005")"), std::string::npos) << "all 5 queued";

    // And jq reads every line, as the README's queries do.
    if (access(kJq, X_OK) == 0) {
        rig::RunOptions jq;
        jq.args = {"-r", R"jq(select(.type == "call" and .bytes) | "\(.program) \(.bytes)")jq",
                   trace};
        rig::PipedResult query;
        ASSERT_TRUE(rig::RunPiped(kJq, "", jq, query));
        EXPECT_EQ(query.exit_code, 0) << query.err;
        EXPECT_EQ(query.out, "svc01 4F\nsvc01 4B\nsvc02 4F\nsvc02 4B\nsvc0e 2021222324\n");
    }
}

}  // namespace

namespace {

// A trace into a pipe whose reader has stopped (`--trace - | jq`, the jq
// stopped): the daemon serves on, at its own pace, and the trace drops what
// its reader does not take.
TEST(TraceDaemon, AReaderThatStopsNeverHoldsTheDaemonUp) {
    rig::TempDir dir;
    const std::string socket = dir.File("portbiosd.sock");
    int trace_pipe[2] = {-1, -1};
    int log_pipe[2] = {-1, -1};
    ASSERT_EQ(pipe2(trace_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(log_pipe, O_CLOEXEC), 0);
    rig::SpawnRequest launch;
    launch.path = rig::DaemonPath();
    launch.args = {"--foreground", "--socket", socket, "--trace", "-"};
    launch.stdout_fd = trace_pipe[1];
    launch.stderr_fd = log_pipe[1];
    std::string error;
    const std::optional<pid_t> daemon = rig::Spawn(launch, error);
    close(trace_pipe[1]);
    close(log_pipe[1]);
    ASSERT_TRUE(daemon) << error;

    // Ready once it says so.
    std::string log;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
    while (log.find("ready on") == std::string::npos) {
        pollfd entry{.fd = log_pipe[0], .events = POLLIN, .revents = 0};
        ASSERT_GT(poll(&entry, 1, rig::MillisecondsLeft(deadline)), 0) << log;
        char chunk[256];
        const ssize_t count = read(log_pipe[0], chunk, sizeof chunk);
        ASSERT_GT(count, 0) << log;
        log.append(chunk, static_cast<std::size_t>(count));
    }

    // Far more than the pipe and the trace's buffer hold: about 2 MB of
    // records. Every call is answered within the rig's bound.
    rig::PortBiosClient client(socket);
    ASSERT_TRUE(client.Connected());
    for (int i = 0; i < 5000; ++i) {
        portbios::wire::CpuRegisters regs;
        regs.ax = 0x0A00;
        ASSERT_TRUE(client.Call(regs)) << "call " << i << " was not answered";
    }
    EXPECT_EQ(WEXITSTATUS(rig::StopChild(*daemon)), 0);
    close(trace_pipe[0]);
    close(log_pipe[0]);
}

}  // namespace

namespace {

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Log rotation: the trace is moved aside (or removed) and the daemon sent
// SIGHUP; it goes on serving, and writing the trace into a new file.
TEST(TraceDaemon, AHangUpOpensTheTraceAgainAndTheDaemonGoesOn) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "moved aside");
        rig::TempDir dir;
        const std::string trace = dir.File("trace.jsonl");
        rig::Daemon daemon({"--trace", trace});
        ASSERT_TRUE(daemon.Ready());
        rig::PortBiosClient client(daemon.SocketPath());
        portbios::wire::CpuRegisters regs;
        regs.ax = 0x0A00;
        ASSERT_TRUE(client.Call(regs));
        if (removed) {
            ASSERT_EQ(unlink(trace.c_str()), 0);
        } else {
            ASSERT_EQ(rename(trace.c_str(), dir.File("trace.jsonl.1").c_str()), 0);
        }
        ASSERT_EQ(kill(daemon.Pid(), SIGHUP), 0);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kWaitBoundMs);
        while (!Exists(trace) && rig::MillisecondsLeft(deadline) > 0) usleep(1000);
        ASSERT_TRUE(Exists(trace)) << "opened again";
        regs.ax = 0x0A01;  // 0x0A with another AL: the call after the hang-up
        ASSERT_TRUE(client.Call(regs)) << "still serving";
        ASSERT_TRUE(daemon.Stop()) << daemon.Log();

        const std::vector<std::string> lines = Lines(trace);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("\"ax\":\"0A01\""), std::string::npos) << lines[0];
        EXPECT_EQ(Field(lines[1], "type"), "stop");
        if (!removed) {
            const std::vector<std::string> before = Lines(dir.File("trace.jsonl.1"));
            ASSERT_EQ(before.size(), 2u);
            EXPECT_EQ(Field(before[0], "type"), "start");
            EXPECT_NE(before[1].find("\"ax\":\"0A00\""), std::string::npos) << before[1];
        }
    }
}

}  // namespace
}  // namespace trace_daemon_test
