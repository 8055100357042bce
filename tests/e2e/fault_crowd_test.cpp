// A crowd of programs and connections on a daemon whose places they far
// outnumber: every program is served in turn, none is turned away, and the
// clients in the middle of their calls keep their places while others come
// and go. The daemons here have few descriptors, so that a crowd of modest
// size is many times their places (bench/ runs the crowd at full size).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"
#include "tests/support/daemon.h"
#include "tests/support/eventually.h"
#include "tests/support/piped_run.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wire_io.h"

namespace fault_crowd_test {
namespace {

namespace wire = portbios::wire;
using portbios::UniqueFd;

// Some ten places for programs besides the reserved ones.
constexpr unsigned long kFewDescriptors = 100;
// A crowd on two cores: its programs start while others end.
constexpr int kCrowdBoundMs = 120000;

std::vector<std::uint8_t> StatusOfPort(int port) {
    wire::CallRequest status;
    status.regs.ax = 0x0300;
    status.regs.dx = static_cast<std::uint16_t>(port);
    return wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(status));
}

// 150 programs started at once, each with its status call: every one is
// answered and ends with 0, whether it found a place, waited for one in the
// reserved places or in the backlog.
TEST(FaultCrowd, ProgramsFarBeyondThePlacesAreAllServed) {
    rig::Daemon daemon({}, kFewDescriptors);
    ASSERT_TRUE(daemon.Ready());
    constexpr int kPrograms = 150;
    std::vector<rig::PipedResult> runs(kPrograms);
    std::vector<char> ran(kPrograms, 0);
    std::vector<std::thread> starters;
    for (int i = 0; i < kPrograms; ++i) {
        starters.emplace_back([&, i] {
            const std::string input = std::to_string(i % 16) + "\n";
            ran[static_cast<std::size_t>(i)] =
                rig::RunPiped("svc08", input, daemon.ProgramOptions(),
                              runs[static_cast<std::size_t>(i)], kCrowdBoundMs)
                    ? 1
                    : 0;
        });
    }
    for (std::thread& starter : starters) starter.join();
    int served = 0;
    for (int i = 0; i < kPrograms; ++i) {
        const rig::PipedResult& run = runs[static_cast<std::size_t>(i)];
        const bool ok = ran[static_cast<std::size_t>(i)] != 0 && run.exit_code == 0 &&
                        run.out.find("\nReturn - ") != std::string::npos;
        if (ok) {
            ++served;
        } else {
            ADD_FAILURE() << "program " << i << ": " << run.err;
        }
    }
    EXPECT_EQ(served, kPrograms);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Eight clients calling without a pause, each on its own connection, while
// a hundred connections come and go (some call once, some never send) and
// fill every other place: each of the eight keeps its place (it is never
// told to go), and every one of its calls is answered, in turn with the
// others.
TEST(FaultCrowd, ClientsInTheMiddleOfTheirCallsKeepTheirPlacesAmongComersAndGoers) {
    rig::Daemon daemon({}, kFewDescriptors);
    ASSERT_TRUE(daemon.Ready());
    constexpr int kMovers = 8;
    constexpr int kCallsEach = 400;
    std::vector<UniqueFd> movers;
    for (int i = 0; i < kMovers; ++i) {
        movers.emplace_back(rig::ConnectUnix(daemon.SocketPath()));
        ASSERT_TRUE(movers.back().valid());
    }
    std::atomic<int> answered{0};
    std::atomic<int> faults{0};
    std::atomic<bool> moving{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < kMovers; ++i) {
        threads.emplace_back([&, i] {
            const int fd = movers[static_cast<std::size_t>(i)].get();
            const std::vector<std::uint8_t> request = StatusOfPort(i);
            for (int call = 0; call < kCallsEach; ++call) {
                std::optional<rig::ReceivedFrame> answer;
                if (rig::SendAll(fd, request)) answer = rig::ReceiveFrame(fd, rig::kWaitBoundMs);
                if (!answer || answer->header.status != wire::Status::Ok) {
                    ++faults;
                    return;
                }
                ++answered;
            }
        });
    }
    std::thread comers([&] {
        const std::vector<std::uint8_t> request = StatusOfPort(0);
        for (int round = 0; moving; ++round) {
            std::vector<UniqueFd> crowd;
            for (int i = 0; i < 100 && moving; ++i) {
                crowd.emplace_back(rig::ConnectUnix(daemon.SocketPath()));
                if (i % 2 == 0) rig::SendAll(crowd.back().get(), request);
            }
            // Half of them leave at once, the rest after their answer.
            for (std::size_t i = 1; i < crowd.size(); i += 2) crowd[i].Reset();
            for (UniqueFd& comer : crowd) {
                if (comer.valid()) rig::ReceiveFrame(comer.get(), 50);
            }
        }
    });
    for (std::thread& thread : threads) thread.join();
    moving = false;
    comers.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(answered, kMovers * kCallsEach);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// A hundred connections at a time coming and going until `moving` is
// false: half of them call once and wait for the answer, half never send,
// and half of each kind leave at once.
void ComeAndGo(const std::string& socket, const std::atomic<bool>& moving) {
    const std::vector<std::uint8_t> request = StatusOfPort(0);
    while (moving) {
        std::vector<UniqueFd> crowd;
        for (int i = 0; i < 100 && moving; ++i) {
            crowd.emplace_back(rig::ConnectUnix(socket));
            if (i % 2 == 0) rig::SendAll(crowd.back().get(), request);
        }
        for (std::size_t i = 1; i < crowd.size(); i += 2) crowd[i].Reset();
        for (UniqueFd& comer : crowd) {
            if (comer.valid()) rig::ReceiveFrame(comer.get(), 50);
        }
    }
}

// Waits at most `gap` for `done`, as a person or a slow sender pauses.
class Pause {
public:
    // True once told to end.
    bool For(std::chrono::milliseconds gap) {
        std::unique_lock<std::mutex> lock(mutex_);
        return told_.wait_for(lock, gap, [this] { return done_; });
    }
    void End() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        told_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable told_;
    bool done_ = false;
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Two hundred svc03 at once, each typed to as a person types: its port,
// then keys 0 to 20 ms apart, then Escape. Far more than the daemon's
// places: those at their prompts keep theirs, the others wait for one with
// their keys typed ahead. Every one ends with 0, every key's status call
// answered.
TEST(FaultCrowd, TwoHundredProgramsTypedToAsPeopleTypeAreAllServed) {
    rig::Daemon daemon({}, kFewDescriptors);
    ASSERT_TRUE(daemon.Ready());
    rig::TempDir dir;
    constexpr int kTypists = 200;
    constexpr int kKeys = 20;
    const std::vector<std::string> env = rig::ProgramEnvironment(daemon.ProgramOptions());
    struct Typist {
        pid_t pid = -1;
        UniqueFd keys;  // the program's standard input
        int typed = 0;
    };
    std::vector<Typist> typists(kTypists);
    for (int i = 0; i < kTypists; ++i) {
        int pipe_ends[2] = {-1, -1};
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        UniqueFd read_end(pipe_ends[0]);
        typists[static_cast<std::size_t>(i)].keys = UniqueFd(pipe_ends[1]);
        const std::string name = dir.File("typist" + std::to_string(i));
        UniqueFd out(open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        UniqueFd err(open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        std::string error;
        const std::optional<pid_t> pid = rig::Spawn({.path = rig::ProgramPath("svc03"),
                                                     .args = {},
                                                     .env = env,
                                                     .stdin_fd = read_end.get(),
                                                     .stdout_fd = out.get(),
                                                     .stderr_fd = err.get()},
                                                    error);
        ASSERT_TRUE(pid) << error;
        typists[static_cast<std::size_t>(i)].pid = *pid;
        const std::string port = std::to_string(i % 16) + "\n";
        ASSERT_EQ(write(typists[static_cast<std::size_t>(i)].keys.get(), port.data(), port.size()),
                  static_cast<ssize_t>(port.size()));
    }
    // One key to every typist in turn, each followed by a gap of 0 to 20 ms
    // shared out among them: each types some 20 ms apart, as people do.
    std::mt19937 random(25);
    std::uniform_int_distribution<int> gap_ms(0, 20);
    Pause pause;
    for (int key = 0; key <= kKeys; ++key) {
        for (Typist& typist : typists) {
            const char typed = key < kKeys ? static_cast<char>('a' + key % 26) : '\x1b';
            if (write(typist.keys.get(), &typed, 1) == 1) ++typist.typed;
        }
        pause.For(std::chrono::milliseconds(gap_ms(random)));
    }
    int served = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCrowdBoundMs);
    for (int i = 0; i < kTypists; ++i) {
        Typist& typist = typists[static_cast<std::size_t>(i)];
        const std::optional<int> status =
            rig::WaitForChild(typist.pid, rig::MillisecondsLeft(deadline));
        if (!status) rig::StopChild(typist.pid);
        const std::string name = dir.File("typist" + std::to_string(i));
        const std::string out = ReadWhole(name + ".out");
        const bool ok = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 &&
                        typist.typed == kKeys + 1 && Occurrences(out, "AH : ") == kKeys + 1;
        if (ok) {
            ++served;
        } else {
            ADD_FAILURE() << "typist " << i << ": " << ReadWhole(name + ".err") << out;
        }
    }
    EXPECT_EQ(served, kTypists);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Hardware flow control both ways on `port`: a mover that falls behind
// holds its partner off instead of losing what it sent.
bool FlowControlOn(rig::PortBiosClient& client, int port) {
    const std::optional<wire::CpuRegisters> answer = client.Call(
        wire::CpuRegisters{.ax = 0x1E00, .bx = 0x0012, .dx = static_cast<std::uint16_t>(port)});
    return answer && (answer->ax >> 8) != 0xFF;
}

// What mover `port` sends: no run of it repeats within a block, and it
// differs from every other mover's.
std::uint8_t MoverByte(int port, std::size_t at) {
    return static_cast<std::uint8_t>((at * 7 + static_cast<std::size_t>(port) * 31) % 251);
}

constexpr std::uint32_t kBlockAt = 0x20000;  // 2000:0000

// One block mover on `port`, cabled to `partner`: it writes its own bytes
// on its port and reads its partner's from it, block after block, on one
// connection, until it has sent and received `bytes` (flow control on at
// both ends). What it received, in the order it came; empty when a call
// went unanswered.
std::vector<std::uint8_t> Move(const std::string& socket, int port, std::size_t bytes,
                               std::string& fault) {
    rig::PortBiosClient client(socket);
    std::vector<std::uint8_t> received;
    constexpr std::uint16_t kBlockBytes = 512;
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((sent < bytes || received.size() < bytes) &&
           std::chrono::steady_clock::now() < deadline) {
        if (sent < bytes) {
            const auto count =
                static_cast<std::uint16_t>(std::min<std::size_t>(kBlockBytes, bytes - sent));
            wire::CallRequest write;
            write.regs = {
                .ax = 0x0E00, .cx = count, .dx = static_cast<std::uint16_t>(port), .es = 0x2000};
            write.windows.push_back({.linear = kBlockAt, .bytes = {}});
            for (std::size_t i = 0; i < count; ++i) {
                write.windows.back().bytes.push_back(MoverByte(port, sent + i));
            }
            const std::optional<wire::CallReply> reply = client.Call(write);
            if (!reply) {
                fault = "a block write was not answered";
                return {};
            }
            sent += reply->regs.ax;
        }
        wire::CallRequest read;
        read.regs = {.ax = 0x0F00,
                     .cx = 2 * kBlockBytes,
                     .dx = static_cast<std::uint16_t>(port),
                     .es = 0x2000};
        read.windows.push_back(
            {.linear = kBlockAt, .bytes = std::vector<std::uint8_t>(2 * kBlockBytes, 0)});
        const std::optional<wire::CallReply> reply = client.Call(read);
        if (!reply) {
            fault = "a block read was not answered";
            return {};
        }
        const std::size_t count = reply->regs.ax;
        for (const wire::MemoryWindow& written : reply->writes) {
            if (written.linear != kBlockAt || written.bytes.size() < count) continue;
            received.insert(received.end(), written.bytes.begin(),
                            written.bytes.begin() + static_cast<std::ptrdiff_t>(count));
        }
    }
    if (sent < bytes) fault = "it could not send everything within 30 s";
    return received;
}

// Eight block movers on the four cables, both ends of each, among a
// hundred connections that come and go and fill every other place: every
// byte each mover sent arrives at its partner, in order, none lost or
// doubled, and no mover is told to go.
TEST(FaultCrowd, BlockMoversAmongComersAndGoersMoveEveryByteInOrder) {
    rig::Daemon daemon({"--channel", "rate=115200"}, kFewDescriptors);
    ASSERT_TRUE(daemon.Ready());
    constexpr int kMovers = 8;
    constexpr std::size_t kBytes = 6 * 1024;
    std::vector<std::vector<std::uint8_t>> received(kMovers);
    std::vector<std::string> faults(kMovers);
    {
        // On every port before any mover starts: none overruns another.
        rig::PortBiosClient setup(daemon.SocketPath());
        for (int port = 0; port < kMovers; ++port) ASSERT_TRUE(FlowControlOn(setup, port));
    }
    std::atomic<bool> moving{true};
    std::thread comers([&] { ComeAndGo(daemon.SocketPath(), moving); });
    std::vector<std::thread> movers;
    for (int port = 0; port < kMovers; ++port) {
        movers.emplace_back([&, port] {
            received[static_cast<std::size_t>(port)] =
                Move(daemon.SocketPath(), port, kBytes, faults[static_cast<std::size_t>(port)]);
        });
    }
    for (std::thread& mover : movers) mover.join();
    moving = false;
    comers.join();
    for (int port = 0; port < kMovers; ++port) {
        const int partner = port ^ 1;
        std::vector<std::uint8_t> expected(kBytes);
        for (std::size_t i = 0; i < kBytes; ++i) expected[i] = MoverByte(partner, i);
        EXPECT_EQ(faults[static_cast<std::size_t>(port)], "") << "port " << port;
        EXPECT_TRUE(received[static_cast<std::size_t>(port)] == expected)
            << "port " << port << " received " << received[static_cast<std::size_t>(port)].size()
            << " bytes, not the " << kBytes << " its partner sent in order";
    }
    EXPECT_EQ(daemon.Log().find("dropped the client"), std::string::npos) << daemon.Log();
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Room for 64 clients that never read and a few more: 64 that send call
// after call and never read their answers lose their places once their
// answers have waited, while eight others calling meanwhile are answered
// every time, held up by none of them; a program is served after.
TEST(FaultCrowd, SixtyFourClientsThatNeverReadLoseTheirPlacesAndOthersAreServed) {
    rig::Daemon daemon({"--log", "-"}, kFewDescriptors + 90);
    ASSERT_TRUE(daemon.Ready());
    constexpr int kNonReaders = 64;
    const std::vector<std::uint8_t> one = StatusOfPort(0);
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 4000; ++i) many.insert(many.end(), one.begin(), one.end());
    std::vector<UniqueFd> non_readers;
    for (int i = 0; i < kNonReaders; ++i) {
        non_readers.emplace_back(rig::ConnectUnix(daemon.SocketPath()));
        ASSERT_TRUE(non_readers.back().valid());
        // As much as the socket takes now; the rest is never sent.
        [[maybe_unused]] const ssize_t sent =
            send(non_readers.back().get(), many.data(), many.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    const std::string gone = "it has not taken its answer for 5 s";
    std::atomic<bool> calling{true};
    std::atomic<int> faults{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] {
            UniqueFd client(rig::ConnectUnix(daemon.SocketPath()));
            const std::vector<std::uint8_t> request = StatusOfPort(i);
            while (calling) {
                std::optional<rig::ReceivedFrame> answer;
                if (rig::SendAll(client.get(), request)) {
                    answer = rig::ReceiveFrame(client.get(), rig::kWaitBoundMs);
                }
                if (!answer || answer->header.status != wire::Status::Ok) {
                    ++faults;
                    return;
                }
                ++answered;
            }
        });
    }
    const bool all_gone =
        rig::Eventually([&] { return Occurrences(daemon.Log(), gone) == kNonReaders; },
                        std::chrono::milliseconds(3 * rig::kWaitBoundMs));
    calling = false;
    for (std::thread& caller : callers) caller.join();
    EXPECT_TRUE(all_gone) << Occurrences(daemon.Log(), gone) << " of " << kNonReaders;
    EXPECT_EQ(faults, 0);
    EXPECT_GT(answered, 0);
    rig::PipedResult run;
    ASSERT_TRUE(rig::RunPiped("svc08", "0\n", daemon.ProgramOptions(), run));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// Waits, bounded, until the process `pid` shows as stopped (SIGSTOP).
bool ShowsStopped(pid_t pid) {
    return rig::Eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close_paren = line.rfind(')');
        return close_paren != std::string::npos && close_paren + 2 < line.size() &&
               line[close_paren + 2] == 'T';
    });
}

// The ports of the calls in a trace, in the order they were served.
std::vector<std::string> CalledPorts(const std::string& trace) {
    std::vector<std::string> ports;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"type\":\"call\"") == std::string::npos) continue;
        const std::string mark = "\"port\":";
        const std::size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        const std::size_t begin = at + mark.size();
        ports.push_back(line.substr(begin, line.find_first_of(",}", begin) - begin));
    }
    return ports;
}

// How many of `count` answers come on `fd`, each within the wait bound.
int AnswersOn(int fd, int count) {
    wire::FrameBuffer buffer;
    int answers = 0;
    while (answers < count) {
        if (buffer.Check() == wire::FrameBuffer::State::Ready) {
            buffer.Pop();
            ++answers;
            continue;
        }
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, rig::kWaitBoundMs) <= 0) break;
        std::uint8_t chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        buffer.Append({chunk, static_cast<std::size_t>(got)});
    }
    return answers;
}

// A client that sends two hundred requests at once and one that sends one,
// both found by the same turn (the daemon held stopped meanwhile): the
// one request is served first or second, not after the two hundred.
TEST(FaultCrowd, AClientThatSendsManyRequestsAtOnceHoldsUpNoOne) {
    rig::TempDir dir;
    const std::string trace = dir.File("trace.jsonl");
    rig::Daemon daemon({"--trace", trace});
    ASSERT_TRUE(daemon.Ready());
    UniqueFd chatty(rig::ConnectUnix(daemon.SocketPath()));
    UniqueFd polite(rig::ConnectUnix(daemon.SocketPath()));
    for (const UniqueFd* client : {&chatty, &polite}) {
        ASSERT_TRUE(rig::SendAll(client->get(), StatusOfPort(0)));
        ASSERT_TRUE(rig::ReceiveFrame(client->get(), rig::kWaitBoundMs)) << "admitted";
    }
    constexpr int kMany = 200;
    std::vector<std::uint8_t> many;
    for (int i = 0; i < kMany; ++i) {
        const std::vector<std::uint8_t> one = StatusOfPort(1);
        many.insert(many.end(), one.begin(), one.end());
    }
    kill(daemon.Pid(), SIGSTOP);
    const bool stopped = ShowsStopped(daemon.Pid());
    const bool sent =
        rig::SendAll(chatty.get(), many) && rig::SendAll(polite.get(), StatusOfPort(2));
    kill(daemon.Pid(), SIGCONT);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(rig::ReceiveFrame(polite.get(), rig::kWaitBoundMs));
    EXPECT_EQ(AnswersOn(chatty.get(), kMany), kMany);
    ASSERT_TRUE(daemon.Stop()) << daemon.Log();
    const std::vector<std::string> ports = CalledPorts(trace);
    ASSERT_EQ(ports.size(), static_cast<std::size_t>(2 + kMany + 1));
    // The two first calls, then the one before or after the first of the
    // many (whichever the daemon read first), not after all of them.
    EXPECT_TRUE(ports[2] == "2" || ports[3] == "2") << ports[2] << ports[3];
}

}  // namespace
}  // namespace fault_crowd_test
