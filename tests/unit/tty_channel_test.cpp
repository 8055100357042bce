// A channel bound to a pseudo-terminal, a real kernel tty: the test holds the
// master (the far end of the line) and a descriptor of the slave (to read
// the settings the kernel holds), and binds the slave's path to a port.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "portbios/adapter/adapter.h"
#include "portbios/channel/channel.h"
#include "portbios/config/adapter_config.h"
#include "portbios/config/targets.h"
#include "portbios/devices/tty/tty_lock.h"
#include "portbios/functions/functions.h"
#include "portbios/loop/event_loop.h"
#include "portbios/serial/events.h"
#include "portbios/serial/register_bits.h"
#include "portbios/termios/termios2.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_log.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace tty_channel_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 8;
constexpr auto kBound = 10s;
constexpr auto kQuiet = 300ms;  // serving this long moves anything that can move

// The default adapter with `port` bound to `path` instead of what was
// plugged into it.
AdapterConfig BoundConfig(const std::string& path, std::uint16_t port = kPort) {
    AdapterConfig config = DefaultAdapterConfig();
    std::erase_if(config.cables,
                  [port](const CableConfig& c) { return c.port_a == port || c.port_b == port; });
    std::erase(config.loopback_plugs, port);
    config.bindings.push_back({.port = port, .target = *ParseDeviceTarget(path)});
    return config;
}

// The far end, with what the tests ask of it.
struct Pty : rig::PtyPair {
    void Write(const std::vector<std::uint8_t>& bytes) const {
        ASSERT_EQ(write(master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    termios Settings() const {
        termios settings{};
        tcgetattr(slave(), &settings);
        return settings;
    }
};

class TtyChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal";
        adapter_ = std::make_unique<Adapter>(BoundConfig(pty_.path()), loop_);
    }

    wire::CpuRegisters Call(std::uint16_t ax, std::uint16_t bx = 0x5A5A,
                            std::uint16_t cx = 0x3C3C) {
        wire::CallRequest request{
            .interrupt = 0x14, .program = "test", .regs = Regs(ax, kPort, bx, cx), .windows = {}};
        CallState call{now_};
        CallOutcome outcome = adapter_->Serve(request, call, now_);
        EXPECT_TRUE(outcome.reply.has_value()) << "the call waits";
        return outcome.reply ? outcome.reply->regs : wire::CpuRegisters{};
    }

    Channel& Bound() { return *adapter_->FindChannel(kPort); }

    // Serves the device's descriptor by the daemon's loop, until `done` or
    // the bound.
    bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ServeOnce();
        }
        return true;
    }
    // One turn of the loop at a time 5 ms on, its wait ending within 5 ms
    // (reckoned from the last turn's time).
    void ServeOnce() {
        now_ += 5ms;
        Timer look(loop_, [](TimePoint) {});
        look.At(now_);
        loop_.RunOnce();
    }

    // What the far end reads within the bound, up to `count` bytes.
    std::vector<std::uint8_t> ReadFarEnd(std::size_t count,
                                         std::chrono::milliseconds bound = kBound) {
        std::vector<std::uint8_t> got;
        ServeUntil(
            [&] {
                std::uint8_t chunk[4096];
                const ssize_t n = read(pty_.master(), chunk, sizeof chunk);
                if (n > 0) got.insert(got.end(), chunk, chunk + n);
                return got.size() >= count;
            },
            bound);
        return got;
    }

    void Queue(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(Bound().Queue(std::span(bytes)), bytes.size());
    }

    Pty pty_;
    TimePoint now_{};
    EventLoop loop_{[this] { return now_; }};
    std::unique_ptr<Adapter> adapter_;
};

std::vector<std::uint8_t> EveryByte(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return bytes;
}

TEST_F(TtyChannelTest, ExtendedInitializeReachesTheDeviceAndReadsBackWhatItHolds) {
    struct Row {
        std::uint8_t rate_index;
        std::uint8_t word_length;  // 0-3
        std::uint8_t parity;
        std::uint8_t stop_bits;
    };
    const Row rows[] = {
        {11, 3, 0, 0},  // 76800: no B constant
        {12, 2, 2, 1},  // 115200 7E2
        {13, 0, 1, 0},  // 50 5O1
        {17, 3, 0, 1},  // 1800 8N2
        {0, 1, 0, 0},   // 110 6N1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "rate index " << int{row.rate_index});
        const wire::CpuRegisters answer =
            Call(0x0400, Word(row.parity, row.stop_bits), Word(row.word_length, row.rate_index));
        ASSERT_NE(Ah(answer), kFailedAh);
        EXPECT_EQ(TtyRate(pty_.slave()), kRatesBaud[row.rate_index]);
        const termios held = pty_.Settings();
        EXPECT_EQ((held.c_cflag & CSTOPB) != 0, row.stop_bits == 1);
        // A pty keeps 8 bits and no parity whatever it is asked: 0x0C
        // shows what the device holds, not what was asked.
        const wire::CpuRegisters report = Call(0x0C00);
        EXPECT_EQ(report.bx, Word(0, row.stop_bits));
        EXPECT_EQ(report.cx, Word(3, row.rate_index));
        EXPECT_EQ(held.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    }
}

TEST_F(TtyChannelTest, QueuedBytesReachTheFarEndByteForByte) {
    const std::vector<std::uint8_t> block = EveryByte(4096);
    Queue(block);
    EXPECT_EQ(ReadFarEnd(block.size()), block);
    EXPECT_TRUE(ServeUntil([&] { return Bound().TransmitterIdle(); }));
    EXPECT_EQ(Call(0xFD01).cx, 0);
}

// FF and 00 are what the driver's error marks are made of: they must come
// through as themselves.
TEST_F(TtyChannelTest, BytesFromTheFarEndAreCountedAndReceived) {
    const std::vector<std::uint8_t> sent = {'A', 0xFF, 0x00, 0xFF, 0xFF, 'z', 0x00, 0x00, 0x7F};
    pty_.Write(sent);
    ASSERT_TRUE(ServeUntil([&] { return Bound().ReceiveCount() == sent.size(); }));
    EXPECT_EQ(Call(0xFD02).cx, sent.size());
    const wire::CpuRegisters count = Call(0x0A00);
    EXPECT_EQ(count.ax, sent.size());
    EXPECT_EQ(Dh(count) & line_status::kLatched, 0) << "no error was on the line";
    EXPECT_EQ(Call(0x0200).ax, Word(line_status::kDataReady | 0x60, 'A'));
    std::vector<std::uint8_t> rest(sent.size() - 1);
    EXPECT_EQ(Bound().TakeReceived(rest), rest.size());
    EXPECT_EQ(rest, std::vector<std::uint8_t>(sent.begin() + 1, sent.end()));
    EXPECT_EQ(Call(0xF400).ax, sent.size());  // received
}

TEST_F(TtyChannelTest, ReceiveBufferFullCountsAnOverrun) {
    pty_.Write(EveryByte(4096));
    pty_.Write({1, 2, 3});
    ASSERT_TRUE(ServeUntil([&] { return Bound().count(Counter::ReceiveOverflows) == 3; }));
    EXPECT_EQ(Call(0x0A00).ax, 4096);
    EXPECT_NE(Ah(Call(0x0300)) & line_status::kOverrun, 0);
}

TEST_F(TtyChannelTest, XoffFromTheFarEndStopsTransmissionUntilXon) {
    constexpr std::uint8_t kXon = 0x05;
    constexpr std::uint8_t kXoff = 0x06;
    ASSERT_NE(Ah(Call(0x1E00, Word(software_flow::kTransmit, 0), Word(kXoff, kXon))), kFailedAh);
    EXPECT_EQ(pty_.Settings().c_cc[VSTOP], kXoff);

    // The marker behind the XOFF shows that the kernel has taken it; the
    // XOFF itself is taken, not stored.
    pty_.Write({kXoff, 'M'});
    ASSERT_TRUE(ServeUntil([&] { return Bound().ReceiveCount() == 1; }));
    EXPECT_EQ(Bound().TakeReceived(), 'M');

    const std::vector<std::uint8_t> block = EveryByte(300);
    Queue(block);
    // Nothing may leave while stopped: a while of serving shows it.
    EXPECT_TRUE(ReadFarEnd(1, kQuiet).empty()) << "sent while stopped";
    EXPECT_EQ(Call(0xFD01).cx, block.size());
    EXPECT_EQ(Ah(Call(0x0300)) & line_status::kTransmitterIdle, 0);

    pty_.Write({kXon});
    EXPECT_EQ(ReadFarEnd(block.size()), block);
}

// Receive XON/XOFF is the channel's, at its water marks, never the
// kernel's as well: one XOFF at the high mark, one XON at the low.
TEST_F(TtyChannelTest, ReceiveFlowSendsOneXoffAtTheHighMarkAndOneXonAtTheLow) {
    ASSERT_NE(Ah(Call(0x1E00, Word(software_flow::kReceive, 0), 0)), kFailedAh);
    EXPECT_EQ(pty_.Settings().c_iflag & IXOFF, 0u) << "the kernel's own XOFF is on too";

    pty_.Write(EveryByte(3584));  // RX high
    ASSERT_TRUE(ServeUntil([&] { return Bound().ReceiveCount() == 3584; }));
    EXPECT_EQ(ReadFarEnd(2, kQuiet), std::vector<std::uint8_t>{0x13});

    std::vector<std::uint8_t> taken(3584 - 512);  // down to RX low
    ASSERT_EQ(Bound().TakeReceived(taken), taken.size());
    EXPECT_EQ(ReadFarEnd(2, kQuiet), std::vector<std::uint8_t>{0x11});
}

// A pause stops the tty's own output, so that what the driver holds waits
// too; an XOFF goes out all the same, ahead of everything.
TEST_F(TtyChannelTest, PauseStopsTheTtyAndAnXoffGoesAheadOfIt) {
    const auto tty_writable = [&] {
        pollfd entry{.fd = pty_.slave(), .events = POLLOUT, .revents = 0};
        return poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0;
    };
    ASSERT_NE(Ah(Call(0x1E00, Word(software_flow::kReceive, 0), 0)), kFailedAh);
    ASSERT_NE(Ah(Call(0x1700)), kFailedAh);
    EXPECT_FALSE(tty_writable()) << "the tty's output runs";
    const std::vector<std::uint8_t> block = EveryByte(100);
    Queue(block);
    EXPECT_TRUE(ReadFarEnd(1, kQuiet).empty()) << "sent while paused";

    ASSERT_NE(Ah(Call(0x1800)), kFailedAh);
    EXPECT_EQ(ReadFarEnd(2, kQuiet), std::vector<std::uint8_t>{0x13});

    ASSERT_NE(Ah(Call(0x1701)), kFailedAh);
    EXPECT_TRUE(tty_writable());
    EXPECT_EQ(ReadFarEnd(block.size()), block);
}

// What the device reads is stamped with the moment it was read, not with the
// adapter's last advance.
TEST_F(TtyChannelTest, EventsOfWhatArrivesCarryTheTimeItWasRead) {
    rig::RecordingLog log;
    adapter_->SetEventLog(&log);
    pty_.Write(EveryByte(4096));
    ASSERT_TRUE(ServeUntil([&] { return Bound().ReceiveCount() == 4096; }));
    now_ += 1s;  // far from every advance so far
    pty_.Write({1});
    ASSERT_TRUE(ServeUntil([&] { return Bound().count(Counter::ReceiveOverflows) == 1; }));
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].kind, LineEventKind::Overrun);
    EXPECT_EQ(log.events[0].time, now_);
    adapter_->SetEventLog(nullptr);
}

// A pty has no modem lines: what would change them fails and changes
// nothing; asking for what already holds is no change.
TEST_F(TtyChannelTest, WhatAPtyCannotDoAnswersFailure) {
    struct Row {
        const char* what;
        std::uint16_t ax;
        std::uint16_t bx;
        std::uint16_t cx;
        bool fails;
    };
    const Row rows[] = {
        {"drop DTR and RTS", 0x0501, 0x0000, 0, true},
        {"keep DTR and RTS", 0x0501, 0x0003, 0, false},
        {"loopback on", 0x2001, 0, 0, true},
        {"loopback off", 0x2000, 0, 0, false},
        {"RTS/CTS flow", 0x1E00, Word(0, hardware_flow::kReceiveRts | hardware_flow::kTransmitCts),
         0, true},
        {"DSR transmit flow", 0x1E00, Word(0, hardware_flow::kTransmitDsr), 0, true},
        {"lines and DCD flow", 0xFB83, 0, 0, true},
        {"a break", 0x0701, 0x0001, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Ah(Call(row.ax, row.bx, row.cx)) == kFailedAh, row.fails);
        EXPECT_EQ(Bl(Call(0x0500)), modem_lines::kAll);
        EXPECT_EQ(Call(0x0C00).ax, 0x0000) << "no flow control";
    }
}

TEST_F(TtyChannelTest, FlushTransmitDropsWhatTheDeviceHolds) {
    ASSERT_NE(Ah(Call(0x1E00, Word(software_flow::kTransmit, 0), 0)), kFailedAh);
    pty_.Write({0x13, 'M'});
    ASSERT_TRUE(ServeUntil([&] { return Bound().ReceiveCount() == 1; }));
    Queue(EveryByte(100));
    ServeOnce();
    Call(0x0B00);
    EXPECT_EQ(Call(0xFD01).cx, 0);
    pty_.Write({0x11});
    EXPECT_TRUE(ReadFarEnd(1, kQuiet).empty());
}

TEST_F(TtyChannelTest, SettingsArePutBackWhenTheChannelIsReleased) {
    adapter_.reset();
    termios before = pty_.Settings();
    cfsetospeed(&before, B2400);
    cfsetispeed(&before, B2400);
    before.c_lflag |= ECHO | ICANON;
    before.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &before), 0);
    before = pty_.Settings();

    adapter_ = std::make_unique<Adapter>(BoundConfig(pty_.path()), loop_);
    EXPECT_EQ(pty_.Settings().c_lflag & (ECHO | ICANON), 0u) << "raw while bound";
    ASSERT_NE(Ah(Call(0x0400, 0x0001, 0x030B)), kFailedAh);  // 76800, two stop bits
    adapter_.reset();

    const termios after = pty_.Settings();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(TtyRate(pty_.slave()), 2400u);
}

TEST_F(TtyChannelTest, ADeviceThatHangsUpIsNoLongerWatched) {
    ASSERT_EQ(loop_.descriptors(), 1u);
    pty_.CloseMaster();
    EXPECT_TRUE(ServeUntil([&] { return loop_.descriptors() == 0; }));
}

// What makes a bind fail, named in the error.
TEST(TtyBinding, AClearErrorNamesTheDevice) {
    Pty held;
    const Adapter holder(BoundConfig(held.path()));
    struct Row {
        std::string path;
        std::string says;
    };
    const Row rows[] = {
        {"/dev/ttyNOSUCH9", "No such file or directory"},
        {"/dev/null", "not a tty"},
        {held.path(), "in use"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        try {
            Adapter adapter(BoundConfig(row.path, 9));
            ADD_FAILURE() << "bound";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(row.path), std::string::npos) << message;
            EXPECT_NE(message.find(row.says), std::string::npos) << message;
        }
    }
}

// The lock file of serial programs: ours while bound, gone after; a stale
// one taken over, a live one respected.
TEST(TtyBinding, TheLockFileOfSerialProgramsIsKept) {
    Pty pty;
    const std::string lock_file = TtyLock::LockFileFor(pty.path());
    if (lock_file.empty()) GTEST_SKIP() << "no writable lock folder";
    const auto write_pid = [&](long pid) { std::ofstream(lock_file) << pid << "\n"; };
    const auto read_pid = [&] {
        long pid = 0;
        std::ifstream(lock_file) >> pid;
        return pid;
    };

    write_pid(getppid());  // alive
    EXPECT_THROW(Adapter(BoundConfig(pty.path())), std::runtime_error);
    EXPECT_EQ(read_pid(), getppid()) << "another's lock is left alone";

    write_pid(0x3FFFFFF0);  // no such process
    {
        const Adapter adapter(BoundConfig(pty.path()));
        EXPECT_EQ(read_pid(), getpid());
    }
    EXPECT_NE(access(lock_file.c_str(), F_OK), 0) << "left behind";

    // Something else at the lock file's path is no lock of ours to take,
    // and a FIFO there is never waited on.
    ASSERT_EQ(mkfifo(lock_file.c_str(), 0644), 0);
    try {
        Adapter adapter(BoundConfig(pty.path()));
        ADD_FAILURE() << "bound";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("is not a lock file"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(unlink(lock_file.c_str()), 0) << "left as it was";
}

}  // namespace
}  // namespace tty_channel_test
}  // namespace portbios::testing
