// The server's side of a served port: every request answered with the value
// the port now holds, modem and line state under the client's masks, data
// held while the client suspends it; where served ports come from in the
// configuration; and a client that never negotiates is closed in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "portbios/config/adapter_config.h"
#include "portbios/config/targets.h"
#include "portbios/config/values.h"
#include "portbios/lines/simulated_line.h"
#include "portbios/loop/event_loop.h"
#include "portbios/rfc2217/server_session.h"
#include "portbios/rfc2217/telnet_codec.h"
#include "portbios/serve/network_port.h"
#include "portbios/serve/pty_port.h"
#include "tests/support/recording_log.h"
#include "tests/support/temp_dir.h"

namespace serve_session_test {
namespace {

using portbios::LineSettings;
using portbios::ModemInputs;
using portbios::ModemOutputs;
using portbios::rfc2217::ServerSession;
using Bytes = std::vector<std::uint8_t>;
namespace telnet = portbios::telnet;

class FakePort final : public portbios::rfc2217::SessionPort {
public:
    LineSettings Settings() const override { return settings; }
    void ApplySettings(const LineSettings& s) override { settings = s; }
    ModemOutputs Outputs() const override { return outputs; }
    void SetOutputs(ModemOutputs o) override { outputs = o; }
    ModemInputs Inputs() const override { return inputs; }
    void SetBreak(bool on) override { in_break = on; }
    void Write(std::span<const std::uint8_t> data) override {
        written.insert(written.end(), data.begin(), data.end());
    }
    void Purge(bool, bool to_send) override { purged_to_send |= to_send; }
    void Changed(const std::string& what) override { changes.push_back(what); }

    LineSettings settings;
    ModemOutputs outputs;
    ModemInputs inputs;
    bool in_break = false;
    bool purged_to_send = false;
    Bytes written;
    std::vector<std::string> changes;
};

Bytes ComPort(const Bytes& payload) {
    Bytes out;
    telnet::AppendSubnegotiation(telnet::option::kComPort, payload, out);
    return out;
}

class SessionTest : public testing::Test {
protected:
    SessionTest() {
        session_.Open();
        Take();
        Bytes will;
        telnet::AppendNegotiation(telnet::Verb::Will, telnet::option::kComPort, will);
        session_.Feed(will);
        Take();
    }

    // What the session has to send, taken as sent.
    Bytes Take() {
        Bytes output(session_.Output().begin(), session_.Output().end());
        session_.Written(output.size());
        return output;
    }

    // What the session answers to one message of the option.
    Bytes AnswerTo(const Bytes& payload) {
        session_.Feed(ComPort(payload));
        return Take();
    }

    // The far end's inputs become `inputs`, and the session is told.
    void SetInputs(ModemInputs inputs) {
        const ModemInputs before = port_.inputs;
        port_.inputs = inputs;
        session_.InputsChanged(before);
    }

    FakePort port_;
    ServerSession session_{port_};
};

TEST_F(SessionTest, EveryRequestIsAnsweredWithTheValueThePortHolds) {
    struct Row {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    const Row rows[] = {
        {"a rate it has", {1, 0, 0, 0x4B, 0x00}, {101, 0, 0, 0x4B, 0x00}},
        {"a rate it has not", {1, 0, 0, 0x30, 0x39}, {101, 0, 0, 0x4B, 0x00}},
        {"the rate asked for", {1, 0, 0, 0, 0}, {101, 0, 0, 0x4B, 0x00}},
        {"7 data bits", {2, 7}, {102, 7}},
        {"9 data bits", {2, 9}, {102, 7}},
        {"even parity", {3, 3}, {103, 3}},
        {"mark parity", {3, 4}, {103, 3}},
        {"1.5 stop bits", {4, 3}, {104, 1}},
        {"two stop bits", {4, 2}, {104, 2}},
        {"hardware flow", {5, 3}, {105, 3}},
        {"DCD flow", {5, 17}, {105, 3}},
        {"DTR asked for", {5, 7}, {105, 9}},
        {"DTR on", {5, 8}, {105, 8}},
        {"break on", {5, 5}, {105, 5}},
        {"an unknown control", {5, 99}, {105, 3}},
        {"the modem mask", {11, 0x30}, {111, 0x30}},
        {"purge both", {12, 3}, {112, 3}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AnswerTo(row.request), ComPort(row.answer)) << row.what;
    }
    EXPECT_EQ(port_.settings.rate_baud(), 19200u);
    EXPECT_EQ(port_.settings.data_bits, 7);
    EXPECT_EQ(port_.settings.parity, portbios::Parity::Even);
    EXPECT_EQ(port_.settings.stop_bits, portbios::StopBits::Two);
    EXPECT_TRUE(port_.outputs.dtr);
    EXPECT_TRUE(port_.in_break);
    EXPECT_TRUE(port_.purged_to_send);
    EXPECT_EQ(port_.changes.front(), "rate 19200");
}

TEST_F(SessionTest, ModemChangesGoOutWithTheirDeltasUnderTheMask) {
    SetInputs({.cts = true, .dsr = true, .ri = false, .dcd = true});
    EXPECT_EQ(Take(), ComPort({107, 0xB0 | 0x0B}));
    AnswerTo({11, 0x10 | 0x01});  // CTS alone
    SetInputs({.cts = true, .dsr = false, .ri = false, .dcd = false});
    EXPECT_TRUE(session_.Output().empty()) << "DSR and DCD are masked";
    SetInputs({.cts = false, .dsr = false, .ri = false, .dcd = false});
    EXPECT_EQ(Take(), ComPort({107, 0x01}));

    AnswerTo({10, 0x10});  // breaks only
    session_.LineState(0x04);
    EXPECT_TRUE(session_.Output().empty());
    session_.LineState(0x10);
    EXPECT_EQ(Take(), ComPort({106, 0x10}));
}

TEST_F(SessionTest, DataIsHeldWhileSuspendedAndTheClientsBytesReachTheLine) {
    AnswerTo({8});
    const Bytes data = {'a', 0xFF, 'b'};
    session_.Data(data);
    EXPECT_TRUE(session_.Output().empty());
    session_.Feed(ComPort({9}));
    EXPECT_EQ(Take(), (Bytes{'a', 0xFF, 0xFF, 'b'}));

    session_.Feed(Bytes{'x', 0xFF, 0xFF, 'y'});
    EXPECT_EQ(port_.written, (Bytes{'x', 0xFF, 'y'}));
}

// A client that does not read loses the line's data beyond the bound, as a
// full buffer loses characters, and still hears its answers; data held
// while it is suspended is bounded alike.
TEST_F(SessionTest, DataBeyondTheBoundIsDroppedAndAnswersAreNot) {
    const Bytes chunk(1000, 'a');
    constexpr std::size_t kMax = ServerSession::kMaxOutputBytes;
    for (std::size_t sent = 0; sent < 2 * kMax; sent += chunk.size()) session_.Data(chunk);
    EXPECT_GE(session_.Output().size(), kMax);
    EXPECT_LT(session_.Output().size(), kMax + chunk.size());
    const std::size_t data_bytes = session_.Output().size();
    session_.Feed(ComPort({11, 0x30}));
    const Bytes output = Take();
    EXPECT_EQ(Bytes(output.begin() + static_cast<std::ptrdiff_t>(data_bytes), output.end()),
              ComPort({111, 0x30}));

    AnswerTo({8});
    for (std::size_t sent = 0; sent < 2 * kMax; sent += chunk.size()) session_.Data(chunk);
    EXPECT_TRUE(session_.Output().empty());
    session_.Feed(ComPort({9}));
    EXPECT_EQ(Take(), Bytes(kMax, 'a'));
}

TEST(ServeConfig, RangesServeConsecutivePortsAndLinks) {
    const auto tcp = portbios::ParseServe("0-2=rfc2217://:7000");
    ASSERT_TRUE(tcp);
    ASSERT_EQ(tcp->size(), 3u);
    EXPECT_EQ((*tcp)[2].port, 2);
    EXPECT_EQ((*tcp)[2].target.text, "rfc2217://:7002");
    const auto pty = portbios::ParseServe("4-5 pty:/tmp/ttyPB");
    ASSERT_TRUE(pty);
    EXPECT_EQ((*pty)[1].target.text, "pty:/tmp/ttyPB5");
    EXPECT_FALSE(portbios::ParseServe("3-1=rfc2217://:7000"));
    EXPECT_FALSE(portbios::ParseServe("0-3=rfc2217://:65534"));
    EXPECT_FALSE(portbios::ParseServe("0="));

    portbios::AdapterConfig config = portbios::DefaultAdapterConfig();
    config.cables.erase(config.cables.begin());  // ports 0 and 1 unplugged
    config.served = {{.port = 0, .target = *portbios::ParseServeTarget("rfc2217://:7000")}};
    EXPECT_EQ(portbios::CheckConfig(config), std::nullopt);
    config.bindings = {{.port = 0, .target = *portbios::ParseDeviceTarget("/dev/ttyS0")}};
    EXPECT_TRUE(portbios::CheckConfig(config));
    config.bindings.clear();
    config.served.push_back(
        {.port = 2, .target = *portbios::ParseServeTarget("pty:/tmp/x")});  // cabled to 3
    EXPECT_TRUE(portbios::CheckConfig(config));
}

// A port served over TCP with the simulated line's endpoint as its far end.
class NetworkPortTest : public testing::Test {
protected:
    NetworkPortTest() { port_.Attach(line_.Connect(1, port_)); }

    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_.tcp_port());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // Everything the server sent until it closed, within a bound.
    static std::string ReadToEnd(int fd) {
        std::string got;
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 5000) <= 0) return got + "<no end>";
            char chunk[512];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return got;
            got.append(chunk, static_cast<std::size_t>(n));
        }
    }

    portbios::SimulatedLine line_{[] {
        portbios::Wiring wiring(2);
        wiring.AddCable(0, 1);
        return wiring;
    }()};
    // The port's loop brought to `at` (a turn that does not wait), then a
    // turn at `at` whose wait ends within 1 ms.
    void Turn(portbios::TimePoint at) {
        clock_ = at;
        loop_.SkipWait();
        loop_.RunOnce();
        portbios::Timer look(loop_, [](portbios::TimePoint) {});
        look.At(at + std::chrono::milliseconds(1));
        loop_.RunOnce();
    }

    portbios::LineEventSink events_;
    std::vector<portbios::serve::ServeNotice> notices_;
    portbios::TimePoint clock_{};
    portbios::EventLoop loop_{[this] { return clock_; }};
    portbios::serve::NetworkPort port_{*portbios::ParseServeTarget("rfc2217://127.0.0.1:0"),
                                       0,
                                       LineSettings{},
                                       events_,
                                       notices_,
                                       loop_};
};

TEST_F(NetworkPortTest, AClientThatNegotiatesNothingIsClosedInTime) {
    EXPECT_TRUE(notices_.empty()) << "loopback needs no notice";
    const int fd = Connect();
    const portbios::TimePoint start{};
    for (int turn = 0; turn < 1000 && !port_.Active(); ++turn) Turn(start);
    ASSERT_TRUE(port_.Active());
    EXPECT_EQ(port_.NextDeadline(), start + portbios::serve::kNegotiationLimit);
    Turn(start + portbios::serve::kNegotiationLimit - std::chrono::milliseconds(1));
    EXPECT_TRUE(port_.Active());
    Turn(start + portbios::serve::kNegotiationLimit);
    EXPECT_FALSE(port_.Active());
    // Its offers went out before it was closed.
    const std::string said = ReadToEnd(fd);
    EXPECT_NE(said.find("\xff\xfd\x2c"), std::string::npos);
    close(fd);
}

// The channel at the near end of a served port's cable: it sends nothing and
// keeps what reaches it.
class NearEnd final : public portbios::DeviceClient {
public:
    std::optional<std::uint8_t> NextTransmitByte() override { return std::nullopt; }
    void Received(std::uint8_t byte, std::uint8_t, portbios::TimePoint) override {
        received.push_back(byte);
    }
    void BreakReceived(portbios::TimePoint) override {}
    void InputsChanged(ModemInputs, portbios::TimePoint) override {}

    Bytes received;
};

// A program on a served pty that asked for RTS/CTS is held while the
// channel's RTS (its CTS) is low, and goes on once it rises: nothing else
// need happen for what it wrote to go on the line.
TEST(PtyPortFlow, WhatCtsHeldGoesOnTheLineOnceItRises) {
    const rig::TempDir dir;
    portbios::SimulatedLine line{[] {
        portbios::Wiring wiring(2);
        wiring.AddCable(0, 1);
        return wiring;
    }()};
    NearEnd near;
    const std::unique_ptr<portbios::ChannelDevice> channel = line.Connect(0, near);
    channel->SetOutputs({.dtr = true, .rts = false});
    const portbios::LineEventSink events;
    portbios::TimePoint now{};
    portbios::EventLoop loop{[&now] { return now; }};
    portbios::serve::PtyPort port(dir.File("ttyPB0"), 0, LineSettings{}, events, loop);
    port.Attach(line.Connect(1, port));

    const int program = open(dir.File("ttyPB0").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(program, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(program, &mode), 0);
    mode.c_cflag |= CRTSCTS;
    ASSERT_EQ(tcsetattr(program, TCSANOW, &mode), 0);
    ASSERT_EQ(write(program, "x", 1), 1);

    // The loop finds the master readable: the port looks at the program's
    // settings, then takes what it wrote.
    ASSERT_TRUE(loop.RunOnce());
    now += std::chrono::seconds(1);
    line.Advance(now);
    EXPECT_TRUE(near.received.empty()) << "held while CTS is low";

    channel->SetOutputs({.dtr = true, .rts = true});
    now += std::chrono::seconds(1);
    line.Advance(now);
    EXPECT_EQ(near.received, Bytes{'x'});
    close(program);
}

// Where a port is served: no host is loopback only, port 0 one the
// system picks; what is not an address is refused.
TEST(ServedPortTargets, TargetsAreParsedOrRefused) {
    struct Case {
        std::string target;
        std::optional<std::string> host;
        std::uint16_t tcp_port;
    };
    const Case cases[] = {
        {"rfc2217://127.0.0.1:7000", "127.0.0.1", 7000},
        {"rfc2217://:7000", "127.0.0.1", 7000},
        {"rfc2217://[::1]:0", "::1", 0},
        {"rfc2217://0.0.0.0:65535", "0.0.0.0", 65535},
        {"rfc2217://[]:7000", std::nullopt, 0},
        {"rfc2217://::1:7000", std::nullopt, 0},
        {"rfc2217://host:65536", std::nullopt, 0},
        {"rfc2217://host:", std::nullopt, 0},
        {"rfc2217://host", std::nullopt, 0},
        {"tcp://127.0.0.1:7000", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::optional<portbios::ServeTarget> parsed = portbios::ParseServeTarget(c.target);
        ASSERT_EQ(parsed.has_value(), c.host.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->listen.host, *c.host);
            EXPECT_EQ(parsed->listen.tcp_port, c.tcp_port);
        }
    }
}

// What a suspended or non-reading client cannot take is told as dropped,
// byte for byte, for the port to count.
TEST_F(SessionTest, TheDataDroppedForAClientIsCounted) {
    const Bytes chunk(1000, 'a');
    constexpr std::size_t kMax = ServerSession::kMaxOutputBytes;
    for (bool suspended : {false, true}) {
        if (suspended) AnswerTo({8});
        std::size_t dropped = 0;
        std::size_t offered = 0;
        for (; offered < 2 * kMax; offered += chunk.size()) dropped += session_.Data(chunk);
        const std::size_t kept = suspended ? kMax : session_.Output().size();
        EXPECT_GE(kept, suspended ? kMax : kMax - chunk.size()) << suspended;
        EXPECT_EQ(dropped, offered - kept) << suspended;
        if (suspended) session_.Feed(ComPort({9}));
        Take();
    }
}

// A program that does not read its pty: what the line brings past the
// bound is dropped and counted, and told once for each burst.
TEST(PtyPortDrops, WhatAProgramDoesNotReadIsCountedAndToldOncePerBurst) {
    rig::TempDir dir;
    rig::RecordingLog log;
    const portbios::LineEventSink sink{.log = &log};
    portbios::EventLoop loop;
    portbios::serve::PtyPort port(dir.File("ttyPB0"), 3, portbios::LineSettings{}, sink, loop);
    const auto dropped_events = [&log] {
        return std::count_if(log.events.begin(), log.events.end(), [](const auto& e) {
            return e.kind == portbios::LineEventKind::DataDropped && e.port == 3 &&
                   e.detail == "toward the program";
        });
    };
    constexpr std::size_t kMax = portbios::serve::PtyPort::kMaxToProgramBytes;
    const auto now = loop.ReadClock();
    for (std::size_t i = 0; i < kMax + 1000; ++i) port.Received('x', 0, now);
    EXPECT_EQ(port.DroppedBytes(), 1000u);
    EXPECT_EQ(dropped_events(), 1);
    // The pty takes some: bytes are taken again, and the next drops are a
    // new burst.
    loop.SkipWait();
    ASSERT_TRUE(loop.RunOnce());
    for (std::size_t i = 0; i < kMax + 1000; ++i) port.Received('y', 0, now);
    EXPECT_GT(port.DroppedBytes(), 1000u);
    EXPECT_EQ(dropped_events(), 2);
}

}  // namespace
}  // namespace serve_session_test
