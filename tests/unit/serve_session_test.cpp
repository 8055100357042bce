// The server's side of a served port: every request answered with the value
// the port now holds, modem and line state under the client's masks, data
// held while the client suspends it; where served ports come from in the
// configuration; and a client that never negotiates is closed in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "portbios/config/adapter_config.h"
#include "portbios/config/targets.h"
#include "portbios/config/values.h"
#include "portbios/lines/simulated_line.h"
#include "portbios/loop/event_loop.h"
#include "portbios/rfc2217/server_session.h"
#include "portbios/rfc2217/telnet_codec.h"
#include "portbios/serial/register_bits.h"
#include "portbios/serve/network_port.h"
#include "portbios/serve/pty_port.h"
#include "tests/support/pty_pair.h"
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
    void Purge(bool received, bool to_send) override {
        purged_received |= received;
        purged_to_send |= to_send;
    }
    void Changed(const std::string& what) override { changes.push_back(what); }

    LineSettings settings;
    ModemOutputs outputs;
    ModemInputs inputs;
    bool in_break = false;
    bool purged_received = false;
    bool purged_to_send = false;
    Bytes written;
    std::vector<std::string> changes;
};

// Wraps a payload as a complete subnegotiation of the COM port option. Requests and expected
// answers both go through it, so the tables can show bare payloads.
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
        {"5 data bits", {2, 5}, {102, 5}},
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
        {"the modem state, bare, under the mask", {7}, {107, 0x10}},
        {"the line state, bare", {6}, {106, 0}},
    };
    port_.inputs = {.cts = true, .dsr = false, .ri = false, .dcd = true};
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

// A setting goes back as well as forth, and the mask filters every bit of
// a modem state: the RI bit's change shows at its trailing edge alone.
TEST_F(SessionTest, SettingsGoBackAndTheModemMaskFiltersEachBit) {
    EXPECT_EQ(AnswerTo({2, 7}), ComPort({102, 7}));
    EXPECT_EQ(AnswerTo({2, 8}), ComPort({102, 8}));
    EXPECT_EQ(port_.settings.data_bits, 8);

    AnswerTo({11, 0x11});  // CTS and its change
    SetInputs({.cts = true, .dsr = true, .ri = false, .dcd = false});
    EXPECT_EQ(Take(), ComPort({107, 0x11}));

    AnswerTo({11, 0xFF});
    SetInputs({.cts = true, .dsr = true, .ri = true, .dcd = false});
    EXPECT_EQ(Take(), ComPort({107, 0x70})) << "no edge bit as RI rises";
    SetInputs({.cts = true, .dsr = true, .ri = false, .dcd = false});
    EXPECT_EQ(Take(), ComPort({107, 0x34})) << "the trailing edge";
}

// PURGE-DATA empties the buffers it names and no other: 1 what the line
// brought (held for a suspended client), 2 what waits for the line.
TEST_F(SessionTest, PurgeDataEmptiesOnlyTheBuffersItNames) {
    struct Row {
        std::uint8_t which;
        bool received;
        bool to_send;
    };
    const Bytes held = {'h', 'i'};
    for (const Row row : {Row{1, true, false}, Row{2, false, true}, Row{3, true, true}}) {
        SCOPED_TRACE(static_cast<int>(row.which));
        port_.purged_received = false;
        port_.purged_to_send = false;
        AnswerTo({8});
        session_.Data(held);
        EXPECT_EQ(AnswerTo({12, row.which}), ComPort({112, row.which}));
        EXPECT_EQ(port_.purged_received, row.received);
        EXPECT_EQ(port_.purged_to_send, row.to_send);
        session_.Feed(ComPort({9}));
        EXPECT_EQ(Take(), row.received ? Bytes{} : held);
    }
}

// Binary mode holds from the byte after the client's WILL BINARY, even in
// the same piece: CR NUL before it is CR, after it two bytes of data.
TEST_F(SessionTest, BinaryModeChangesAtTheByteWhereItIsAgreed) {
    Bytes piece = {'\r', 0, 'X'};
    telnet::AppendNegotiation(telnet::Verb::Will, telnet::option::kBinary, piece);
    piece.insert(piece.end(), {'\r', 0, 'A', '\r', 0, 'B'});
    session_.Feed(piece);
    EXPECT_EQ(port_.written, (Bytes{'\r', 'X', '\r', 0, 'A', '\r', 0, 'B'}));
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
    // Every byte offered that did not go is counted.
    const std::size_t offered = 2 * ((2 * kMax + chunk.size() - 1) / chunk.size()) * chunk.size();
    EXPECT_EQ(session_.dropped_bytes(), offered - data_bytes - kMax);
}

// While the client does not read, line and modem state are folded under the
// one bound: the line state's bits ORed, the modem's latest state with its
// change bits ORed, each told once when the client has taken its output.
TEST_F(SessionTest, StateNotificationsToAClientThatDoesNotReadAreFolded) {
    const Bytes chunk(1000, 'a');
    constexpr std::size_t kMax = ServerSession::kMaxOutputBytes;
    while (session_.Output().size() < kMax) session_.Data(chunk);
    const std::size_t full = session_.Output().size();
    for (int flip = 0; flip < 10001; ++flip) {
        session_.LineState(flip % 2 == 0 ? 0x04 : 0x08);
        SetInputs({.cts = !port_.inputs.cts, .dsr = false, .ri = false, .dcd = false});
    }
    EXPECT_EQ(session_.Output().size(), full) << "nothing is queued beyond the bound";
    Take();
    Bytes folded = ComPort({106, 0x0C});
    const Bytes modem = ComPort({107, 0x10 | 0x01});
    folded.insert(folded.end(), modem.begin(), modem.end());
    EXPECT_EQ(Take(), folded);

    // Data held while suspended shares the bound with what waits to be sent.
    while (session_.Output().size() < kMax / 2) session_.Data(chunk);
    session_.Feed(ComPort({8}));
    for (std::size_t sent = 0; sent < kMax; sent += chunk.size()) session_.Data(chunk);
    session_.Feed(ComPort({9}));
    EXPECT_EQ(Take().size(), kMax);
}

// Plain TCP in a configuration's words: a range on consecutive TCP ports,
// each of the plain kind.
TEST(ServeConfig, APlainTcpRangeServesConsecutiveTcpPorts) {
    const auto plain = portbios::ParseServe("6-7 tcp://:7006");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 2u);
    for (const portbios::ServeConfig& each : *plain) {
        EXPECT_EQ(each.target.kind, portbios::ServeTarget::Kind::Raw);
    }
    EXPECT_EQ((*plain)[1].port, 7);
    EXPECT_EQ((*plain)[1].target.text, "tcp://:7007");
    EXPECT_EQ((*plain)[1].target.listen.tcp_port, 7007);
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

// The channel at the near end of a served port's cable: it sends nothing and
// keeps what reaches it.
class NearEnd final : public portbios::DeviceClient {
public:
    std::optional<std::uint8_t> NextTransmitByte() override {
        if (to_send.empty()) return std::nullopt;
        const std::uint8_t byte = to_send.front();
        to_send.erase(to_send.begin());
        return byte;
    }
    void Received(std::uint8_t byte, std::uint8_t errors, portbios::TimePoint) override {
        received.push_back(byte);
        if (errors != 0) ++errored;
    }
    void BreakReceived(portbios::TimePoint) override { ++breaks; }
    void InputsChanged(ModemInputs now, portbios::TimePoint) override { inputs = now; }

    Bytes to_send;  // what it puts on the line, once told it may
    Bytes received;
    int errored = 0;  // characters that came with a parity or framing error
    int breaks = 0;
    ModemInputs inputs;
};

// A port served over TCP with the simulated line's endpoint as its far end.
class NetworkPortTest : public testing::Test {
protected:
    explicit NetworkPortTest(const char* target = "rfc2217://127.0.0.1:0") : target_(target) {
        port_.Attach(line_.Connect(1, port_));
    }

    // One turn of what the daemon does for the port: its ready descriptors
    // served, then the line's time moved on by a millisecond. The one place
    // that drives the port's descriptors.
    void Turn() {
        Turn(now_);
        now_ += std::chrono::milliseconds(1);
        line_.Advance(now_);
        port_.Advance(now_);
    }
    // Turns until `holds`, bounded.
    bool TurnUntil(const std::function<bool()>& holds) {
        for (int turn = 0; turn < 5000; ++turn) {
            if (holds()) return true;
            Turn();
        }
        return holds();
    }

    // A client that agrees the COM port option and sends `payloads` as
    // its messages, then `data`.
    int Client(const std::vector<Bytes>& payloads, const Bytes& data = {}) {
        const int fd = Connect();
        Bytes out;
        telnet::AppendNegotiation(telnet::Verb::Will, telnet::option::kComPort, out);
        for (const Bytes& payload : payloads) {
            telnet::AppendSubnegotiation(telnet::option::kComPort, payload, out);
        }
        out.insert(out.end(), data.begin(), data.end());
        EXPECT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
        return fd;
    }
    // What the client has been sent so far.
    static Bytes Heard(int fd) {
        Bytes got;
        pollfd entry{fd, POLLIN, 0};
        while (poll(&entry, 1, 0) > 0) {
            std::uint8_t chunk[512];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }
    static bool Holds(const Bytes& heard, const Bytes& payload) {
        const Bytes wanted = ComPort(payload);
        return std::search(heard.begin(), heard.end(), wanted.begin(), wanted.end()) != heard.end();
    }

    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The target asks for port 0, so the number the system picked has to be read back from the
        // port.
        address.sin_port = htons(port_.tcp_port());
        // The kernel completes a loopback connection while the listener has not accepted it yet,
        // so this does not block although the server runs in the same thread.
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // Everything the server sent until it closed, within a bound.
    static std::string ReadToEnd(int fd) {
        std::string got;
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            // The five seconds apply to each wait, not to the whole read. The marker makes a
            // connection that stayed open visible in the returned text.
            if (poll(&entry, 1, 5000) <= 0) return got + "<no end>";
            char chunk[512];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            // An error ends the read just like an orderly close.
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

    const char* target_;
    portbios::LineEventSink events_;
    std::vector<portbios::serve::ServeNotice> notices_;
    portbios::TimePoint clock_{};
    portbios::EventLoop loop_{[this] { return clock_; }};
    portbios::serve::NetworkPort port_{
        *portbios::ParseServeTarget(target_), 0, LineSettings{}, events_, notices_, loop_};
    NearEnd near_;
    std::unique_ptr<portbios::ChannelDevice> channel_ = line_.Connect(0, near_);
    portbios::TimePoint now_{};
};

// A client that leaves takes its lines, its settings and its break with
// it; the next one finds the port as the first did, and its break is heard
// as a new one.
TEST_F(NetworkPortTest, AClientThatLeavesTakesItsLinesSettingsAndBreak) {
    const int first = Client({{1, 0, 0, 0x4B, 0x00}, {5, 5}});  // 19200, break on
    ASSERT_TRUE(TurnUntil([&] { return near_.breaks == 1 && near_.inputs.cts; }));
    EXPECT_TRUE(near_.inputs.dsr && near_.inputs.dcd) << "its DTR";
    close(first);
    ASSERT_TRUE(TurnUntil([&] { return !port_.Active(); }));
    EXPECT_FALSE(near_.inputs.cts || near_.inputs.dsr || near_.inputs.dcd);

    const int second = Client({{1, 0, 0, 0, 0}, {5, 4}});  // which rate, break?
    Bytes heard;
    ASSERT_TRUE(TurnUntil([&] {
        const Bytes more = Heard(second);
        heard.insert(heard.end(), more.begin(), more.end());
        return Holds(heard, {105, 6});
    }));
    EXPECT_TRUE(Holds(heard, {101, 0, 0, 0x25, 0x80})) << "9600 again";
    const Bytes on = ComPort({5, 5});
    ASSERT_EQ(write(second, on.data(), on.size()), static_cast<ssize_t>(on.size()));
    EXPECT_TRUE(TurnUntil([&] { return near_.breaks == 2; }));
    close(second);
}

// With outbound hardware flow the client's data waits while its CTS (the
// channel's RTS) is low, and all of it goes once it rises.
TEST_F(NetworkPortTest, OutboundHardwareFlowHoldsTheClientsDataUntilCts) {
    channel_->SetOutputs({.dtr = true, .rts = false});
    const Bytes data = {'o', 'k', '!'};
    const int fd = Client({{5, 3}}, data);
    ASSERT_TRUE(TurnUntil([&] { return Holds(Heard(fd), {105, 3}); }));
    for (int turn = 0; turn < 100; ++turn) Turn();
    EXPECT_TRUE(near_.received.empty()) << "held while CTS is low";
    channel_->SetOutputs({.dtr = true, .rts = true});
    EXPECT_TRUE(TurnUntil([&] { return near_.received == data; }));
    close(fd);
}

// With outbound XON/XOFF the client's data stops at the channel's XOFF
// and goes on at its XON.
TEST_F(NetworkPortTest, OutboundXonXoffHoldsTheClientsDataFromXoffToXon) {
    const int fd = Client({{5, 2}});
    ASSERT_TRUE(TurnUntil([&] { return Holds(Heard(fd), {105, 2}); }));
    const auto put_on_line = [&](std::uint8_t byte) {
        near_.to_send.push_back(byte);
        channel_->TransmitReady();
        return TurnUntil([&] { return near_.to_send.empty() && !channel_->Sending(); });
    };
    ASSERT_TRUE(put_on_line(portbios::software_flow::kXoff));
    const Bytes data = {'g', 'o'};
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    for (int turn = 0; turn < 100; ++turn) Turn();
    EXPECT_TRUE(near_.received.empty()) << "held after XOFF";
    ASSERT_TRUE(put_on_line(portbios::software_flow::kXon));
    EXPECT_TRUE(TurnUntil([&] { return near_.received == data; }));
    close(fd);
}

// What the line brings the client hears as NOTIFY-LINESTATE: the
// channel's break, and a character with a parity error.
TEST_F(NetworkPortTest, TheLinesBreaksAndErrorsReachTheClientAsLineState) {
    const int fd = Client({{3, 3}});  // even parity on the port
    Bytes heard;
    const auto hears = [&](const Bytes& payload) {
        return TurnUntil([&] {
            const Bytes more = Heard(fd);
            heard.insert(heard.end(), more.begin(), more.end());
            return Holds(heard, payload);
        });
    };
    ASSERT_TRUE(hears({103, 3}));
    channel_->SetBreak(true);
    EXPECT_TRUE(hears({106, 0x10})) << "a break";
    channel_->SetBreak(false);
    channel_->ApplySettings(LineSettings{.parity = portbios::Parity::Odd});
    near_.to_send.push_back('A');
    channel_->TransmitReady();
    EXPECT_TRUE(hears({106, 0x04})) << "a parity error";
    close(fd);
}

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

// A port served as plain bytes over TCP.
class PlainPortTest : public NetworkPortTest {
protected:
    PlainPortTest() : NetworkPortTest("tcp://127.0.0.1:0") {}

    bool Lit() const { return near_.inputs.cts && near_.inputs.dsr && near_.inputs.dcd; }
};

// Every byte value crosses as it is, both ways, and nothing else: no
// negotiation, no doubled 0xFF, no line state; the client's DTR and RTS are
// up while it is connected, and it is never closed for negotiating nothing.
TEST_F(PlainPortTest, BytesCrossAsTheyAreWithTheLinesUpWhileAClientIsOn) {
    EXPECT_EQ(port_.Kind(), "tcp");
    EXPECT_FALSE(port_.Client());
    const int fd = Connect();
    ASSERT_TRUE(TurnUntil([&] { return port_.Active(); }));
    EXPECT_TRUE(Lit()) << "DTR and RTS raised for the client";
    ASSERT_TRUE(port_.Client());
    EXPECT_EQ(port_.Client()->line, std::nullopt) << "a plain client sets nothing";
    EXPECT_EQ(port_.NextDeadline(), std::nullopt);

    Bytes every(256);
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(write(fd, every.data(), every.size()), 256);
    EXPECT_TRUE(TurnUntil([&] { return near_.received.size() >= every.size(); }));
    EXPECT_EQ(near_.received, every);
    EXPECT_EQ(near_.errored, 0);

    for (const std::uint8_t byte : every) port_.Received(byte, 0, now_);
    port_.Received('x', portbios::line_status::kFramingError, now_);
    port_.BreakReceived(now_);
    Bytes heard;
    Bytes wanted = every;
    wanted.push_back('x');
    EXPECT_TRUE(TurnUntil([&] {
        const Bytes more = Heard(fd);
        heard.insert(heard.end(), more.begin(), more.end());
        return heard.size() >= wanted.size();
    }));
    for (int turn = 0; turn < 20; ++turn) Turn();
    const Bytes more = Heard(fd);
    heard.insert(heard.end(), more.begin(), more.end());
    EXPECT_EQ(heard, wanted);

    Turn(now_ + portbios::serve::kNegotiationLimit + std::chrono::seconds(1));
    EXPECT_TRUE(port_.Active()) << "closed for negotiating nothing";
    close(fd);
    ASSERT_TRUE(TurnUntil([&] { return !port_.Active(); }));
    EXPECT_FALSE(near_.inputs.cts || near_.inputs.dsr || near_.inputs.dcd);
}

// A plain client sets nothing, so the far end takes the channel's settings
// and what it sends is read without errors whatever the channel is set to.
// What it does not read is dropped past the bound and counted, and a second
// client is turned away, as on a port served over RFC 2217.
TEST_F(PlainPortTest, TheFarEndFollowsTheChannelAndTheBoundAndOneClientRuleHold) {
    const LineSettings channel{.rate_index = 8,  // 19200
                               .data_bits = 7,
                               .parity = portbios::Parity::Even,
                               .stop_bits = portbios::StopBits::Two};
    ASSERT_EQ(channel_->ApplySettings(channel), portbios::Outcome::Done);
    port_.ChannelSettings(channel);
    const int fd = Connect();
    ASSERT_TRUE(TurnUntil([&] { return port_.Active(); }));
    ASSERT_EQ(write(fd, "abc", 3), 3);
    ASSERT_TRUE(TurnUntil([&] { return near_.received.size() == 3; }));
    EXPECT_EQ(near_.received, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(near_.errored, 0) << "the far end kept settings of its own";

    constexpr std::size_t kMax = ServerSession::kMaxOutputBytes;
    for (std::size_t i = 0; i < kMax + 1000; ++i) port_.Received('y', 0, now_);
    EXPECT_EQ(port_.DroppedBytes(), 1000u);

    const int second = Connect();
    const std::string said = [&] {
        for (int turn = 0; turn < 50; ++turn) Turn();
        return ReadToEnd(second);
    }();
    EXPECT_NE(said.find("port 0 is in use by another client"), std::string::npos) << said;
    EXPECT_TRUE(port_.Active());
    close(second);
    close(fd);
}

// A TCP port another process holds is the served port's fault, not a reason
// to fail: it is tried again, each time after twice as long, and served once
// it is free.
TEST(NetworkPortListen, ATakenTcpPortIsAFaultTriedAgainWithBackOff) {
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t tcp_port = ntohs(address.sin_port);

    const portbios::LineEventSink events;
    std::vector<portbios::serve::ServeNotice> notices;
    portbios::TimePoint now{};
    portbios::EventLoop loop{[&now] { return now; }};
    const auto turn = [&](portbios::TimePoint at) {
        now = at;
        loop.SkipWait();
        loop.RunOnce();
    };
    const portbios::serve::NetworkPort port(
        *portbios::ParseServeTarget("rfc2217://127.0.0.1:" + std::to_string(tcp_port)), 0,
        LineSettings{}, events, notices, loop);
    EXPECT_NE(port.Fault().find("cannot listen"), std::string::npos) << port.Fault();

    using std::chrono::milliseconds;
    turn(now + portbios::serve::kFirstListenRetry);  // held still: next in 2 s
    EXPECT_FALSE(port.Fault().empty());
    close(holder);
    turn(now + 2 * portbios::serve::kFirstListenRetry - milliseconds(1));
    EXPECT_FALSE(port.Fault().empty()) << "tried again before its back-off";
    turn(now + milliseconds(1));
    EXPECT_EQ(port.Fault(), "");
    EXPECT_EQ(port.tcp_port(), tcp_port);

    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(client);
}

// A client that resets its connection while the line's buffer is full goes
// at once, not when the line has drained: what it sent is dropped, counted.
TEST_F(NetworkPortTest, AResetClientGoesAtOnceAndWhatItSentIsDropped) {
    constexpr std::size_t kFull = portbios::serve::FarEnd::kMaxToLineBytes;
    const int fd = Connect();
    const Bytes data(2 * kFull, 'a');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    const portbios::TimePoint start{};
    for (int turn = 0; turn < 1000 && port_.waiting_for_line_bytes() < kFull; ++turn) Turn(start);
    ASSERT_EQ(port_.waiting_for_line_bytes(), kFull);

    const linger reset{.l_onoff = 1, .l_linger = 0};
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    close(fd);
    for (int turn = 0; turn < 100 && port_.Active(); ++turn) Turn(start);
    EXPECT_FALSE(port_.Active());
    EXPECT_EQ(port_.dropped_to_line_bytes(), kFull);
}

// A client that writes and closes its side has all it wrote carried onto
// the line, beyond what the port's buffer holds; the port is free once the
// line has taken the last byte.
TEST_F(NetworkPortTest, WhatAClientWroteBeforeItsFinGoesOnTheLine) {
    NearEnd near;
    const std::unique_ptr<portbios::ChannelDevice> channel = line_.Connect(0, near);
    const int fd = Connect();
    Bytes agree;
    telnet::AppendNegotiation(telnet::Verb::Will, telnet::option::kComPort, agree);
    Bytes data(3 * portbios::serve::FarEnd::kMaxToLineBytes / 2);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>('a' + i % 26);
    agree.insert(agree.end(), data.begin(), data.end());
    ASSERT_EQ(write(fd, agree.data(), agree.size()), static_cast<ssize_t>(agree.size()));
    ASSERT_EQ(shutdown(fd, SHUT_WR), 0);

    portbios::TimePoint at{};
    for (int step = 0; step < 2000 && (step == 0 || port_.Active()); ++step) {
        Turn(at);
        at += std::chrono::milliseconds(10);
        line_.Advance(at);
        if (near.received.size() < data.size()) {
            ASSERT_TRUE(port_.Active()) << "gone with data untaken, at step " << step;
        }
    }
    EXPECT_EQ(near.received, data);
    EXPECT_FALSE(port_.Active());
    EXPECT_EQ(port_.dropped_to_line_bytes(), 0u);
    close(fd);
}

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
    // settings, then takes what it wrote. The kernel tells the loop of the
    // byte once it has pushed it to the master, which the first turn (its
    // timer due at once) may not wait for; the second waits for it.
    ASSERT_TRUE(loop.RunOnce());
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

// A pty's far end raises DTR and RTS (the channel's CTS, DSR and DCD) only
// while a program holds the pty open, however many opens it holds: with none,
// the channel sees what a port with nothing plugged in sees. The first open
// and the last close are told.
TEST(PtyPortHolders, TheFarEndsLinesAreUpOnlyWhileAProgramHoldsThePty) {
    const rig::TempDir dir;
    portbios::SimulatedLine line{[] {
        portbios::Wiring wiring(2);
        wiring.AddCable(0, 1);
        return wiring;
    }()};
    NearEnd near;
    const std::unique_ptr<portbios::ChannelDevice> channel = line.Connect(0, near);
    rig::RecordingLog log;
    const portbios::LineEventSink events{.log = &log};
    portbios::TimePoint now{};
    portbios::EventLoop loop{[&now] { return now; }};
    const std::string link = dir.File("ttyPB0");
    portbios::serve::PtyPort port(link, 0, LineSettings{}, events, loop);
    port.Attach(line.Connect(1, port));
    // A turn whose wait ends within a millisecond: an open or a close is
    // told by then.
    const auto turn = [&] {
        portbios::Timer bound(loop, [](portbios::TimePoint) {});
        bound.At(now + std::chrono::milliseconds(1));
        loop.RunOnce();
    };
    const auto lit = [&] { return near.inputs.cts && near.inputs.dsr && near.inputs.dcd; };
    turn();
    EXPECT_FALSE(lit()) << "no program holds it";
    EXPECT_FALSE(port.Client());
    EXPECT_EQ(port.Place(), link);

    const int first = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    turn();
    EXPECT_TRUE(lit());
    ASSERT_TRUE(port.Client());
    EXPECT_EQ(port.Client()->who, "held open");
    const int second = open(link.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(second, 0);
    turn();
    ASSERT_TRUE(port.Client());
    EXPECT_EQ(port.Client()->who, "held open 2 times");
    close(first);
    turn();
    EXPECT_TRUE(lit()) << "one open is left";
    close(second);
    turn();
    EXPECT_FALSE(lit());
    EXPECT_FALSE(port.Client());
    std::vector<portbios::LineEventKind> told;
    for (const auto& event : log.events) told.push_back(event.kind);
    EXPECT_EQ(told,
              (std::vector<portbios::LineEventKind>{portbios::LineEventKind::ClientConnected,
                                                    portbios::LineEventKind::ClientDisconnected}));
}

// Only a stale link of a daemon (to a pty's slave that has gone) is taken
// over; whatever else is at the path stays as it was, and the port is not
// made, saying what is there. A link made is gone with the port.
TEST(PtyPortLink, OnlyAStaleLinkOfADaemonIsReplaced) {
    const rig::TempDir dir;
    const rig::PtyPair live;
    ASSERT_TRUE(live.ok()) << live.error();
    struct Row {
        const char* what;
        std::function<void(const std::string& at)> put;
        std::string refusal;  // after "LINK: cannot make the link: "; empty: made
    };
    const auto link_to = [](std::string target) {
        return
            [target](const std::string& at) { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0); };
    };
    const Row rows[] = {
        {"nothing", [](const std::string&) {}, ""},
        {"a stale link", link_to("/dev/pts/999999"), ""},
        {"a file", [](const std::string& at) { std::ofstream(at) << "mine\n"; },
         "a regular file is there"},
        {"a folder", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); },
         "a folder is there"},
        {"a link of the user's", link_to("/etc/passwd"), "a symbolic link to /etc/passwd is there"},
        {"a dangling link of the user's", link_to("/nowhere/tty"),
         "a symbolic link to /nowhere/tty is there"},
        {"a link to a pty in use", link_to(live.path()),
         "a symbolic link to " + live.path() + ", a pty still in use, is there"},
    };
    const portbios::LineEventSink events;
    portbios::EventLoop loop;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string link = dir.File("link" + std::to_string(n++));
        row.put(link);
        struct stat before {};
        const bool was_there = lstat(link.c_str(), &before) == 0;
        if (row.refusal.empty()) {
            {
                portbios::serve::PtyPort port(link, 0, LineSettings{}, events, loop);
                const int program = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                EXPECT_GE(program, 0) << "the link names the pty";
                if (program >= 0) close(program);
            }
            struct stat after {};
            EXPECT_NE(lstat(link.c_str(), &after), 0) << "the link outlived its port";
            continue;
        }
        try {
            portbios::serve::PtyPort port(link, 0, LineSettings{}, events, loop);
            ADD_FAILURE() << "made over " << row.what;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), link + ": cannot make the link: " + row.refusal);
        }
        struct stat after {};
        ASSERT_TRUE(was_there);
        ASSERT_EQ(lstat(link.c_str(), &after), 0) << "what was there is gone";
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

// A pty's link is taken over only when it is stale: one whose pty is gone
// (its daemon ended without removing it). A live daemon's link stays its.
TEST(PtyPortLink, OnlyALinkWhosePtyIsGoneIsTakenOver) {
    const rig::TempDir dir;
    const portbios::LineEventSink events;
    portbios::TimePoint now{};
    portbios::EventLoop loop{[&now] { return now; }};
    const std::string link = dir.File("ttyPB0");
    auto target = [&link] { return std::filesystem::read_symlink(link).string(); };
    {
        const portbios::serve::PtyPort first(link, 0, LineSettings{}, events, loop);
        const std::string first_pty = target();
        EXPECT_THROW(portbios::serve::PtyPort(link, 1, LineSettings{}, events, loop),
                     std::runtime_error);
        EXPECT_EQ(target(), first_pty) << "the live daemon's link was repointed";
    }
    ASSERT_EQ(symlink("/dev/pts/999999", link.c_str()), 0);
    const portbios::serve::PtyPort second(link, 0, LineSettings{}, events, loop);
    EXPECT_NE(target(), "/dev/pts/999999");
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
        {"tcp://127.0.0.1:7000", "127.0.0.1", 7000},
        {"udp://127.0.0.1:7000", std::nullopt, 0},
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
