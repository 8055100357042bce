// The trace's writer: it never holds the daemon up, drops and counts what a
// slow reader cannot take, writes every record whole or not at all, and
// opens only a regular file of the user's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portbios/loop/event_loop.h"
#include "portbios/trace/trace.h"
#include "tests/support/temp_dir.h"

namespace portbios {
namespace trace_writer_test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t count; (count = read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(count));
    }
    return text;
}

void Events(Trace& trace, int count) {
    for (int i = 0; i < count; ++i) {
        trace.Record({.time = std::chrono::steady_clock::now(),
                      .port = static_cast<std::uint16_t>(i % 16),
                      .kind = LineEventKind::BreakReceived,
                      .detail = {}});
    }
}

// A reader that stops reading: the writer goes on at once, keeps no more
// than its buffer, and says how many records it dropped once the reader
// is back.
TEST(TraceWriterTest, AReaderThatStopsCostsRecordsNeverTime) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    UniqueFd reader(fds[0]);
    constexpr std::size_t kBuffer = 8192;
    portbios::EventLoop loop;
    Trace trace(UniqueFd(fds[1]), kBuffer);
    trace.Attach(loop);

    Events(trace, 5000);  // far more than the pipe and the buffer hold
    EXPECT_GT(trace.dropped(), 0u);
    EXPECT_LE(trace.waiting(), kBuffer);
    ASSERT_EQ(loop.descriptors(), 1u) << "records wait for the reader";
    const std::uint64_t dropped = trace.dropped();

    // The reader is back: what waited goes out as the pipe can take it.
    ASSERT_EQ(fcntl(reader.get(), F_SETFL, O_NONBLOCK), 0);
    std::string text = ReadAll(reader.get());
    while (loop.descriptors() > 0) {
        loop.RunOnce();
        text += ReadAll(reader.get());
    }
    Events(trace, 1);
    text += ReadAll(reader.get());

    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = Lines(text);
    for (const std::string& line : lines) {
        ASSERT_TRUE(line.starts_with("{\"time\":") && line.ends_with("}")) << line;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find(
                  "\"type\":\"dropped\",\"count\":" + std::to_string(dropped) + "}"),
              std::string::npos)
        << lines[lines.size() - 2];
    EXPECT_NE(lines.back().find("\"type\":\"event\""), std::string::npos);
    EXPECT_EQ(trace.dropped(), 0u);
}

// Every record that did not fit is counted: what reached the pipe, what
// waits and what was dropped make up all that was written.
TEST(TraceWriterTest, EveryDroppedRecordIsCounted) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd reader(fds[0]);
    constexpr std::size_t kBuffer = 8192;
    Trace trace(UniqueFd(fds[1]), kBuffer);
    constexpr int kRecords = 5000;
    Events(trace, kRecords);
    const std::string text = ReadAll(reader.get());
    const std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    std::size_t shortest = text.size();
    for (const std::string& line : lines) shortest = std::min(shortest, line.size() + 1);
    // At most as many records wait as the shortest fits into the buffer.
    const std::uint64_t kept_most = lines.size() + trace.waiting() / shortest;
    EXPECT_LE(trace.dropped(), kRecords - lines.size());
    EXPECT_GE(trace.dropped(), kRecords - kept_most);
    EXPECT_GT(trace.dropped(), 1000u);
}

// A file that takes no more (a full disk; here a size limit): it ends on
// the last whole record, and the trace stops there, said once.
TEST(TraceWriterTest, AFullFileEndsOnAWholeRecord) {
    rig::TempDir dir;
    const std::string path = dir.File("trace.jsonl");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{.rlim_cur = 1000, .rlim_max = RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        std::unique_ptr<Trace> trace = Trace::Open(path, error);
        if (!trace) _exit(2);
        Events(*trace, 100);
        _exit(trace->stopped() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the trace stopped";

    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 1000u);
    EXPECT_EQ(text.back(), '\n') << "no record cut in the middle";
    for (const std::string& line : Lines(text)) {
        EXPECT_TRUE(line.starts_with("{\"time\":") && line.ends_with("}")) << line;
    }
}

TEST(TraceWriterTest, OnlyARegularFileOfTheUsersOwnIsOpened) {
    rig::TempDir dir;
    std::ofstream(dir.File("theirs.jsonl")) << "";
    ASSERT_EQ(symlink(dir.File("theirs.jsonl").c_str(), dir.File("link.jsonl").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo.jsonl").c_str(), 0600), 0);
    struct Row {
        std::string path;
        const char* error;  // its end; nullptr: opened
    };
    const Row rows[] = {
        {dir.File("new.jsonl"), nullptr},
        {dir.File("link.jsonl"), "it is a symbolic link"},
        {dir.File("fifo.jsonl"), "not a regular file"},  // and no wait for a reader
        {dir.Path(), "Is a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string error;
        const std::unique_ptr<Trace> trace = Trace::Open(row.path, error);
        if (row.error == nullptr) {
            EXPECT_NE(trace, nullptr) << error;
        } else {
            EXPECT_EQ(trace, nullptr);
            EXPECT_TRUE(error.ends_with(row.error)) << error;
        }
    }
    // A file another user made in advance, for root to append to.
    if (geteuid() == 0) {
        const std::string planted = dir.File("planted.jsonl");
        std::ofstream(planted) << "";
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
        std::string error;
        EXPECT_EQ(Trace::Open(planted, error), nullptr);
        EXPECT_TRUE(error.ends_with("it belongs to uid 65534")) << error;
    }
    struct stat made {};
    ASSERT_EQ(stat(dir.File("new.jsonl").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
}

// A client that changes its settings over and over: per port, the first
// change of an interval is written at once, the rest of it as one record
// (the latest, with its count) when the interval ends, or before any other
// event of that port; another port's changes are its own.
TEST(TraceWriterTest, RepeatedSettingsOfAClientGoAsOneRecordPerInterval) {
    rig::TempDir dir;
    const std::string path = dir.File("trace.jsonl");
    std::string error;
    std::unique_ptr<Trace> trace = Trace::Open(path, error);
    ASSERT_TRUE(trace) << error;
    // The loop's clock is the test's: the interval ends when the test says.
    TimePoint clock = std::chrono::steady_clock::now();
    EventLoop loop([&clock] { return clock; });
    trace->Attach(loop);
    const TimePoint start = clock;
    const auto settings = [&](std::uint16_t port, int rate, TimePoint at) {
        trace->Record({.time = at,
                       .port = port,
                       .kind = LineEventKind::ClientSettings,
                       .detail = "rate " + std::to_string(rate)});
    };
    for (int i = 0; i < 1000; ++i) settings(3, 1000 + i, start + std::chrono::microseconds(i));
    settings(4, 50, start);
    // The interval ends with nothing more from port 3: its timer writes it.
    clock = start + kSettingsInterval;
    loop.SkipWait();  // the turn only looks: its time is the clock's
    ASSERT_TRUE(loop.RunOnce());
    // Port 4's held change goes before what happened next on the port.
    settings(4, 75, clock);
    settings(4, 110, clock);
    trace->Record(
        {.time = clock, .port = 4, .kind = LineEventKind::ClientDisconnected, .detail = "gone"});
    trace->Finish(1000);

    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::string> got;
    for (const std::string& line : Lines(text)) {
        const std::size_t at = line.find("\"port\":");
        got.push_back(at == std::string::npos ? line : line.substr(at));
    }
    const std::vector<std::string> expected = {
        R"("port":3,"event":"client_settings","detail":"rate 1000"})",
        R"("port":4,"event":"client_settings","detail":"rate 50"})",
        R"("port":3,"event":"client_settings","detail":"rate 1999","count":999})",
        R"("port":4,"event":"client_settings","detail":"rate 75"})",
        R"("port":4,"event":"client_settings","detail":"rate 110","count":1})",
        R"("port":4,"event":"client_disconnected","detail":"gone"})",
    };
    EXPECT_EQ(got, expected) << text;
}

}  // namespace
}  // namespace trace_writer_test
}  // namespace portbios
