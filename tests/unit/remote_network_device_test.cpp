// The network channel's device against a fake device server: settings and
// lines asked and answered, refusals, data both ways, the server's reports,
// and the faults (a dropped connection, a refused option).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <thread>

#include "portbios/adapter/adapter.h"
#include "portbios/base/log.h"
#include "portbios/config/adapter_config.h"
#include "portbios/config/targets.h"
#include "portbios/devices/remote/network_device.h"
#include "portbios/functions/functions.h"
#include "portbios/loop/event_loop.h"
#include "portbios/rfc2217/messages.h"
#include "portbios/serial/register_bits.h"
#include "tests/support/eventually.h"
#include "tests/support/rfc2217_fake_server.h"

namespace portbios::testing {
namespace remote_network_device_test {
namespace {

using rig::FakeRfc2217Server;
using rig::FloodingServer;
using Payload = FakeRfc2217Server::Payload;
using Clock = std::chrono::steady_clock;

constexpr NetworkTiming kQuick{.connect_timeout_ms = 5000,
                               .answer_timeout_ms = 300,
                               .first_backoff_ms = 100,
                               .max_backoff_ms = 200};

class RecordingClient final : public DeviceClient {
public:
    std::optional<std::uint8_t> NextTransmitByte() override {
        if (to_send.empty()) return std::nullopt;
        const std::uint8_t byte = to_send.front();
        to_send.pop_front();
        return byte;
    }
    void Received(std::uint8_t byte, std::uint8_t errors, TimePoint) override {
        received.push_back(byte);
        received_errors.push_back(errors);
    }
    void BreakReceived(TimePoint) override { ++breaks; }
    void InputsChanged(ModemInputs now, TimePoint) override { inputs.push_back(now); }
    void ReceiverOverrun(unsigned lost) override { overruns += lost; }
    void ErrorsReceived(std::uint8_t errors, TimePoint) override {
        errors_reported.push_back(errors);
    }
    void ChangeAnswered(bool accepted, TimePoint) override { answers.push_back(accepted); }

    std::deque<std::uint8_t> to_send;
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> received_errors;
    std::vector<std::uint8_t> errors_reported;  // apart from characters
    std::vector<ModemInputs> inputs;
    std::vector<bool> answers;  // to the changes that were pending
    int breaks = 0;
    unsigned overruns = 0;
};

// The loop the devices of these tests are in, as a daemon's are in its.
EventLoop& Loop() {
    static EventLoop loop;
    return loop;
}

// One turn of the loop, its wait ending within 5 ms, so that the tests
// look at what they wait for that often.
void Turn() {
    Timer look(Loop(), [](TimePoint) {});
    look.At(Clock::now() + std::chrono::milliseconds(5));
    Loop().RunOnce();
}

// Serves the device as the daemon would, until `done` or a bound: the
// loop's turns tell it when its descriptor is ready and its timers due.
template <typename Done>
bool Drive(NetworkDevice& /*device*/, Done done, int timeout_ms = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && Clock::now() < deadline) Turn();
    return done();
}

// Whether the device did a change: at once, or once it has the server's
// answer (or has given up waiting for it), served as the daemon would
// meanwhile.
bool Did(NetworkDevice& device, RecordingClient& client, Outcome answer) {
    if (answer != Outcome::Pending) return answer == Outcome::Done;
    const std::size_t before = client.answers.size();
    return Drive(device, [&] { return client.answers.size() > before; }) && client.answers[before];
}

// Connects, served as the daemon would until the connection is up or has
// failed; whether it is up.
bool Connected(NetworkDevice& device) {
    Outcome usable = Outcome::Pending;
    Drive(device, [&] { return (usable = device.Usable(Clock::now())) != Outcome::Pending; });
    return usable == Outcome::Done;
}

bool HasMessage(const FakeRfc2217Server& server, const Payload& message) {
    for (const Payload& sent : server.Messages()) {
        if (sent == message) return true;
    }
    return false;
}

class NetworkDeviceTest : public ::testing::Test {
protected:
    void Connect() {
        device_.emplace(*ParseDeviceTarget(server_.Target()), 3, client_, Loop(), kQuick);
        ASSERT_TRUE(Connected(*device_));
        // The settings it starts with have gone out and been answered.
        ASSERT_TRUE(server_.WaitFor([](const FakeRfc2217Server& s) {
            return HasMessage(s, rfc2217::SetStopSize(StopBits::One));
        }));
        Drive(
            *device_, [] { return false; }, 50);
        server_.ClearRecords();
    }

    bool Did(Outcome answer) { return remote_network_device_test::Did(*device_, client_, answer); }

    FakeRfc2217Server server_;
    RecordingClient client_;
    std::optional<NetworkDevice> device_;
};

TEST_F(NetworkDeviceTest, SettingsGoOutAsTheOptionsCommandsAndAreTakenWhenEchoed) {
    Connect();
    struct Case {
        LineSettings settings;
        std::vector<std::uint8_t> baud;  // the four bytes, high first
    };
    const Case cases[] = {
        {{.rate_index = 8, .data_bits = 7, .parity = Parity::Even, .stop_bits = StopBits::Two},
         {0x00, 0x00, 0x4B, 0x00}},
        {{.rate_index = 11, .data_bits = 8, .parity = Parity::None, .stop_bits = StopBits::One},
         {0x00, 0x01, 0x2C, 0x00}},  // 76800
        {{.rate_index = 13, .data_bits = 5, .parity = Parity::Odd, .stop_bits = StopBits::One},
         {0x00, 0x00, 0x00, 0x32}},  // 50
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.rate_baud());
        server_.ClearRecords();
        EXPECT_TRUE(Did(device_->ApplySettings(c.settings)));
        Payload baud{static_cast<std::uint8_t>(rfc2217::Command::SetBaudRate)};
        baud.insert(baud.end(), c.baud.begin(), c.baud.end());
        const std::vector<Payload> expected = {baud, rfc2217::SetDataSize(c.settings.data_bits),
                                               rfc2217::SetParity(c.settings.parity),
                                               rfc2217::SetStopSize(c.settings.stop_bits)};
        EXPECT_EQ(server_.Messages(), expected);
    }
}

TEST_F(NetworkDeviceTest, ASettingTheServerAnswersOtherwiseFailsAndThePreviousOnesGoBack) {
    Connect();
    // This server keeps 7 data bits whatever is asked.
    server_.SetAnswerer([](const Payload& message) -> std::optional<Payload> {
        if (message.size() == 2 && message[0] == 2) return Payload{102, 7};
        return FakeRfc2217Server::Echo(message);
    });
    const LineSettings wanted{.rate_index = 8, .data_bits = 8};
    EXPECT_FALSE(Did(device_->ApplySettings(wanted)));
    // The port is put back to the 9600 the channel still holds.
    EXPECT_TRUE(server_.WaitFor([](const FakeRfc2217Server& s) {
        const std::vector<Payload> messages = s.Messages();
        return !messages.empty() && messages.back() == rfc2217::SetStopSize(StopBits::One) &&
               messages.size() == 8 && messages[4] == rfc2217::SetBaudRate(9600);
    }));
}

TEST_F(NetworkDeviceTest, WhatTheServerIgnoresOrCannotCarryFails) {
    Connect();
    // DTR and RTS are not answered (a server whose port has no modem lines).
    server_.SetAnswerer([](const Payload& message) -> std::optional<Payload> {
        if (message.size() == 2 && message[0] == 5 && message[1] >= 7 && message[1] <= 12) {
            return std::nullopt;
        }
        return FakeRfc2217Server::Echo(message);
    });
    EXPECT_FALSE(Did(device_->SetOutputs({.dtr = false, .rts = true})));
    EXPECT_TRUE(HasMessage(server_, rfc2217::SetControl(rfc2217::Control::DtrOff)));
    EXPECT_TRUE(HasMessage(server_, rfc2217::SetControl(rfc2217::Control::RtsOn)));
    // The protocol has no message for loopback or for other XON/XOFF
    // characters.
    EXPECT_FALSE(Did(device_->SetLoopback(true)));
    EXPECT_TRUE(Did(device_->SetLoopback(false)));
    EXPECT_FALSE(Did(device_->ApplyFlow({.software = software_flow::kTransmit, .xon = 0x01})));
    // Still connected, and what is answered works.
    EXPECT_TRUE(Did(device_->SetBreak(true)));
    EXPECT_TRUE(Did(device_->SetBreak(false)));
    EXPECT_TRUE(Did(device_->ApplyFlow({.hardware = hardware_flow::kTransmitCts})));
    EXPECT_TRUE(HasMessage(server_, rfc2217::SetControl(rfc2217::Control::OutboundHardware)));
}

// A server that answers some of a change and stays silent on the rest has
// refused what it left unanswered: the change fails at its limit, and all it
// asked is asked back to what the channel holds. The next change is not
// misled by an answer still due: it is taken once the server answers it.
TEST_F(NetworkDeviceTest, WhatTheServerLeavesUnansweredIsRefusedAndTheRestGoesBack) {
    Connect();
    struct Case {
        const char* what;
        std::uint8_t silent_code;  // the COM port command left unanswered
        std::uint8_t silent_low;   // and its values, for SET-CONTROL
        std::uint8_t silent_high;
        std::function<Outcome()> change;
        std::vector<Payload> sent;  // the change, then what goes back
        std::function<Outcome()> next;
    };
    using rfc2217::Control;
    const LineSettings faster{.rate_index = 8};  // 19200 8N1
    const LineSettings odd{.rate_index = 8, .parity = Parity::Odd};
    const Case cases[] = {
        {"RTS unanswered",
         5,
         10,
         12,
         [&] { return device_->SetOutputs({.dtr = true, .rts = true}); },
         {rfc2217::SetControl(Control::DtrOn), rfc2217::SetControl(Control::RtsOn),
          rfc2217::SetControl(Control::DtrOff), rfc2217::SetControl(Control::RtsOff)},
         [&] { return device_->SetOutputs({.dtr = true, .rts = false}); }},
        {"parity unanswered",
         3,
         0,
         255,
         [&] { return device_->ApplySettings(odd); },
         {rfc2217::SetBaudRate(19200), rfc2217::SetDataSize(8), rfc2217::SetParity(Parity::Odd),
          rfc2217::SetStopSize(StopBits::One), rfc2217::SetBaudRate(9600), rfc2217::SetDataSize(8),
          rfc2217::SetParity(Parity::None), rfc2217::SetStopSize(StopBits::One)},
         [&] { return device_->ApplySettings(faster); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.SetAnswerer([&c](const Payload& message) -> std::optional<Payload> {
            if (message.size() == 2 && message[0] == c.silent_code && message[1] >= c.silent_low &&
                message[1] <= c.silent_high) {
                return std::nullopt;
            }
            return FakeRfc2217Server::Echo(message);
        });
        server_.ClearRecords();
        EXPECT_FALSE(Did(c.change()));
        EXPECT_TRUE(server_.WaitFor(
            [&](const FakeRfc2217Server& s) { return s.Messages().size() >= c.sent.size(); }));
        Drive(
            *device_, [] { return false; }, 50);
        EXPECT_EQ(server_.Messages(), c.sent);
        // The server answers everything again: the next change is taken.
        server_.SetAnswerer(&FakeRfc2217Server::Echo);
        EXPECT_TRUE(Did(c.next()));
    }
}

// On connecting, the server is asked to report every modem change and the
// line's errors and breaks; then what the channel does to its buffers and
// its receive goes to the server as the option's messages: each purge names
// its buffer, a hold suspends the server's output, its end resumes it.
TEST_F(NetworkDeviceTest, ReportsPurgesAndHoldsAskedOfTheServer) {
    device_.emplace(*ParseDeviceTarget(server_.Target()), 3, client_, Loop(), kQuick);
    ASSERT_TRUE(Connected(*device_));
    EXPECT_TRUE(server_.WaitFor([](const FakeRfc2217Server& s) {
        return HasMessage(s, Payload{11, 0xFF}) && HasMessage(s, Payload{10, 0x1E});
    }));
    struct Case {
        const char* what;
        std::function<void()> ask;
        Payload message;
    };
    const Case cases[] = {
        {"receive purged", [&] { device_->PurgeReceive(); }, {12, 1}},
        {"transmit purged", [&] { device_->PurgeTransmit(); }, {12, 2}},
        {"receive held", [&] { device_->HoldReceive(true); }, {8}},
        {"receive let go", [&] { device_->HoldReceive(false); }, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.ClearRecords();
        c.ask();
        EXPECT_TRUE(server_.WaitFor([&](const FakeRfc2217Server& s) {
            return s.Messages() == std::vector<Payload>{c.message};
        }));
    }
}

// A refused change says why, for the command that asked: the settings the
// server kept otherwise or left unanswered, or the connection gone.
TEST_F(NetworkDeviceTest, ARefusedChangeSaysWhy) {
    Connect();
    struct Case {
        const char* what;
        FakeRfc2217Server::Answerer answerer;
        bool drop;
        std::function<Outcome()> change;
        std::string refusal;  // whole, or how it starts when the case drops
    };
    const Case cases[] = {
        {"seven bits kept",
         [](const Payload& message) -> std::optional<Payload> {
             if (message.size() == 2 && message[0] == 2) return Payload{102, 7};
             return FakeRfc2217Server::Echo(message);
         },
         false, [&] { return device_->ApplySettings({.rate_index = 8, .data_bits = 8}); },
         "the server kept another data size"},
        {"DTR and RTS unanswered",
         [](const Payload& message) -> std::optional<Payload> {
             if (message.size() == 2 && message[0] == 5) return std::nullopt;
             return FakeRfc2217Server::Echo(message);
         },
         false, [&] { return device_->SetOutputs({.dtr = false, .rts = false}); },
         "the server did not answer DTR and RTS within 300 ms"},
        {"the connection gone",
         [](const Payload&) -> std::optional<Payload> { return std::nullopt; }, true,
         [&] { return device_->SetBreak(true); },
         "the connection is down: "},  // closed, or reset by the kernel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.SetAnswerer(c.answerer);
        const Outcome asked = c.change();
        ASSERT_EQ(asked, Outcome::Pending);
        if (c.drop) server_.Drop();
        EXPECT_FALSE(Did(asked));
        EXPECT_EQ(c.drop ? device_->Refusal().substr(0, c.refusal.size()) : device_->Refusal(),
                  c.refusal);
    }
}

TEST_F(NetworkDeviceTest, DataCrossesBothWaysWithTheEscapeDoubled) {
    Connect();
    const Payload sent = {'a', 0xFF, '\r', 0x00, 0xFF, 0xFF, 'z'};
    client_.to_send.assign(sent.begin(), sent.end());
    device_->TransmitReady();
    EXPECT_TRUE(server_.WaitFor([&](const FakeRfc2217Server& s) { return s.Data() == sent; }));
    EXPECT_TRUE(client_.to_send.empty());

    server_.SendRaw({'x', 0xFF, 0xFF, '\r', 0x00, 'y'});
    const Payload expected = {'x', 0xFF, '\r', 0x00, 'y'};  // binary: CR NUL stays
    EXPECT_TRUE(Drive(*device_, [&] { return client_.received.size() >= expected.size(); }));
    EXPECT_EQ(client_.received, expected);
}

TEST_F(NetworkDeviceTest, TheServersReportsBecomeInputsBreaksAndErrors) {
    Connect();
    client_.inputs.clear();
    // CTS and DCD up; then a report where only RI's trailing edge shows.
    server_.SendRaw({0xFF, 0xFA, 44, 107, 0x99, 0xFF, 0xF0});
    EXPECT_TRUE(Drive(*device_, [&] { return !client_.inputs.empty(); }));
    EXPECT_EQ(device_->Inputs(), (ModemInputs{.cts = true, .dcd = true}));
    server_.SendRaw({0xFF, 0xFA, 44, 107, 0x94, 0xFF, 0xF0});
    EXPECT_TRUE(Drive(*device_, [&] { return client_.inputs.size() >= 3; }));
    ASSERT_EQ(client_.inputs.size(), 3u);
    EXPECT_TRUE(client_.inputs[1].ri);  // the ring in between, so its end counts
    EXPECT_EQ(client_.inputs[2], (ModemInputs{.cts = true, .dcd = true}));

    // A break, a parity error reported before its character, a framing
    // error reported after it with nothing following, an overrun: each
    // error is the line's as it is reported.
    server_.SendRaw({0xFF, 0xFA, 44,   106,  0x10, 0xFF, 0xF0, 0xFF, 0xFA, 44,   106,
                     0x04, 0xFF, 0xF0, 'p',  'q',  0xFF, 0xFA, 44,   106,  0x02, 0xFF,
                     0xF0, 'f',  0xFF, 0xFA, 44,   106,  0x08, 0xFF, 0xF0});
    EXPECT_TRUE(Drive(*device_, [&] { return client_.errors_reported.size() >= 2; }));
    EXPECT_EQ(client_.breaks, 1);
    EXPECT_EQ(client_.overruns, 1u);
    EXPECT_EQ(client_.errors_reported,
              (std::vector<std::uint8_t>{line_status::kParityError, line_status::kFramingError}));
    EXPECT_EQ(client_.received, (std::vector<std::uint8_t>{'p', 'q', 'f'}));
}

TEST_F(NetworkDeviceTest, ADroppedConnectionFailsUntilACallAfterTheBackOffConnectsAgain) {
    Connect();
    client_.to_send = {'1', '2', '3'};
    device_->TransmitReady();
    ASSERT_TRUE(server_.WaitFor([](const FakeRfc2217Server& s) { return s.Data().size() == 3; }));

    server_.Drop();
    EXPECT_TRUE(Drive(*device_, [&] { return !device_->connected(); }));
    const auto dropped_at = Clock::now();
    EXPECT_EQ(device_->Usable(Clock::now()), Outcome::Failed);
    EXPECT_TRUE(device_->Fault().starts_with("the connection is down: ")) << device_->Fault();
    // What the channel sets meanwhile is what the server is to hold.
    const LineSettings meanwhile{.rate_index = 8};  // 19200
    EXPECT_EQ(device_->ApplySettings(meanwhile), Outcome::Done);

    // Back after the back-off, the port put back to what the channel holds
    // and nothing sent before the drop sent again.
    EXPECT_TRUE(Drive(*device_, [&] { return device_->Usable(Clock::now()) == Outcome::Done; }));
    EXPECT_GE(Clock::now() - dropped_at, std::chrono::milliseconds(kQuick.first_backoff_ms));
    EXPECT_EQ(device_->Fault(), "");
    EXPECT_EQ(server_.Connections(), 2);
    EXPECT_TRUE(server_.WaitFor(
        [](const FakeRfc2217Server& s) { return HasMessage(s, rfc2217::SetBaudRate(19200)); }));
    EXPECT_FALSE(HasMessage(server_, rfc2217::SetBaudRate(9600)));
    client_.to_send = {'4'};
    device_->TransmitReady();
    EXPECT_TRUE(server_.WaitFor([](const FakeRfc2217Server& s) { return s.Data().size() == 4; }));
    EXPECT_EQ(server_.Data(), (Payload{'1', '2', '3', '4'}));
}

// Once connected again the back-off starts from its first wait: a server
// that went away once is not kept waiting longer the next time.
TEST_F(NetworkDeviceTest, TheBackOffStartsAgainOnceTheConnectionIsUp) {
    std::vector<std::string> waits;
    portbios::SetLogSink([&waits](LogKind, std::string_view text) {
        const std::size_t at = text.find("a call after ");
        if (at != std::string_view::npos) waits.emplace_back(text.substr(at + 13));
    });
    Connect();
    for (int drop = 0; drop < 2; ++drop) {
        server_.Drop();
        EXPECT_TRUE(Drive(*device_, [&] { return !device_->connected(); }));
        EXPECT_TRUE(
            Drive(*device_, [&] { return device_->Usable(Clock::now()) == Outcome::Done; }));
    }
    portbios::SetLogSink(nullptr);
    EXPECT_EQ(waits, std::vector<std::string>(2, "100 ms connects again"));
}

// The server's FLOWCONTROL-SUSPEND holds what the channel sends until its
// RESUME; a break's end is taken from a server that answers it with the
// state it held.
TEST_F(NetworkDeviceTest, TheServersSuspendHoldsOurDataAndABreaksEndIsTakenAsAnswered) {
    Connect();
    server_.SendRaw({0xFF, 0xFA, 44, 108, 0xFF, 0xF0});  // FLOWCONTROL-SUSPEND
    Drive(
        *device_, [] { return false; }, 50);
    client_.to_send = {'s', 'u'};
    device_->TransmitReady();
    Drive(
        *device_, [] { return false; }, 100);
    EXPECT_TRUE(server_.Data().empty()) << "held while suspended";
    server_.SendRaw({0xFF, 0xFA, 44, 109, 0xFF, 0xF0});  // FLOWCONTROL-RESUME
    EXPECT_TRUE(Drive(*device_, [&] { return server_.Data() == Payload{'s', 'u'}; }));

    EXPECT_TRUE(Did(device_->SetBreak(true)));
    server_.SetAnswerer([](const Payload& message) -> std::optional<Payload> {
        if (message == rfc2217::SetControl(rfc2217::Control::BreakOff)) return Payload{105, 5};
        return FakeRfc2217Server::Echo(message);
    });
    EXPECT_TRUE(Did(device_->SetBreak(false)));
}

// A connection that drops fails every change still waiting, not only the
// one asked; on connecting again the transmit flow mode is asked again with
// the rest of what the port is to hold.
TEST_F(NetworkDeviceTest, ADropFailsEveryPendingChangeAndTheFlowModeIsSentAgain) {
    Connect();
    EXPECT_TRUE(Did(device_->ApplyFlow({.hardware = hardware_flow::kTransmitCts})));
    server_.SetAnswerer([](const Payload&) -> std::optional<Payload> { return std::nullopt; });
    const std::size_t before = client_.answers.size();
    EXPECT_EQ(device_->SetOutputs({.dtr = false, .rts = false}), Outcome::Pending);
    EXPECT_EQ(device_->SetBreak(true), Outcome::Pending);
    EXPECT_EQ(device_->ApplySettings({.rate_index = 8}), Outcome::Pending);
    server_.Drop();
    EXPECT_TRUE(Drive(*device_, [&] { return client_.answers.size() >= before + 3; }));
    EXPECT_EQ(std::vector<bool>(client_.answers.begin() + static_cast<std::ptrdiff_t>(before),
                                client_.answers.end()),
              std::vector<bool>(3, false));

    server_.SetAnswerer(&FakeRfc2217Server::Echo);
    server_.ClearRecords();
    EXPECT_TRUE(Drive(*device_, [&] { return device_->Usable(Clock::now()) == Outcome::Done; }));
    EXPECT_TRUE(server_.WaitFor([](const FakeRfc2217Server& s) {
        return HasMessage(s, rfc2217::SetControl(rfc2217::Control::OutboundHardware));
    }));
}

// The back-off before connecting again doubles while the server stays away,
// up to its cap and no further.
TEST(NetworkDeviceFaults, TheBackOffDoublesUpToItsCap) {
    std::vector<std::string> said;
    portbios::SetLogSink([&said](LogKind, std::string_view text) { said.emplace_back(text); });
    constexpr NetworkTiming kTiming{.connect_timeout_ms = 5000,
                                    .answer_timeout_ms = 300,
                                    .first_backoff_ms = 10,
                                    .max_backoff_ms = 40};
    RecordingClient client;
    NetworkDevice device(*ParseDeviceTarget("rfc2217://127.0.0.1:1"), 2, client, Loop(), kTiming);
    std::vector<std::string> waits;
    Drive(device, [&] {
        device.Usable(Clock::now());
        waits.clear();
        for (const std::string& line : said) {
            const std::size_t at = line.find("a call after ");
            if (at != std::string::npos) waits.push_back(line.substr(at + 13));
        }
        return waits.size() >= 5;
    });
    portbios::SetLogSink(nullptr);
    ASSERT_GE(waits.size(), 5u);
    waits.resize(5);
    const std::vector<std::string> expected = {"10 ms connects again", "20 ms connects again",
                                               "40 ms connects again", "40 ms connects again",
                                               "40 ms connects again"};
    EXPECT_EQ(waits, expected);
}

TEST(NetworkDeviceFaults, AServerThatRefusesTheOptionOrIsNotThereIsAFault) {
    FakeRfc2217Server server;
    server.RefuseComPort(true);
    RecordingClient client;
    NetworkDevice refused(*ParseDeviceTarget(server.Target()), 1, client, Loop(), kQuick);
    EXPECT_FALSE(Connected(refused));
    EXPECT_FALSE(refused.connected());

    // A port where nothing listens: the connection is refused.
    const std::string nobody = "rfc2217://127.0.0.1:1";
    NetworkDevice absent(*ParseDeviceTarget(nobody), 2, client, Loop(), kQuick);
    EXPECT_FALSE(Connected(absent));
}

// A server that asks for answer after answer and never reads them fills no
// memory: the answers wait in a bounded queue, and a server that lets it
// fill is dropped as a fault of the channel, then connected again after the
// back-off.
TEST(NetworkDeviceFaults, AServerThatNeverReadsIsDroppedOnceItsOutputIsFull) {
    // IAC DO COM-PORT, then IAC DO of an option we refuse, for ever.
    FloodingServer server({0xFF, 0xFD, 44}, {0xFF, 0xFD, 99});
    RecordingClient client;
    NetworkDevice device(*ParseDeviceTarget(server.Target()), 4, client, Loop(), kQuick);
    std::size_t most = 0;
    EXPECT_TRUE(Drive(device, [&] {
        most = std::max(most, device.TransmitBacklog());
        // As calls on the channel do, which connect again after the back-off.
        device.Usable(Clock::now());
        return server.Connections() >= 2;
    }));
    EXPECT_LE(most, NetworkDevice::kMaxOutputBytes);
}

TEST(NetworkDeviceTargets, TargetsAreParsedOrRefusedAtOnce) {
    struct Case {
        std::string target;
        std::optional<std::string> host;
        std::string service;
    };
    const Case cases[] = {
        {"rfc2217://localhost:2000", "localhost", "2000"},
        {"rfc2217://10.0.0.7:7001", "10.0.0.7", "7001"},
        {"rfc2217://[::1]:3000", "::1", "3000"},
        {"rfc2217://host", std::nullopt, ""},
        {"rfc2217://::1:3000", std::nullopt, ""},
        {"rfc2217://host:0", std::nullopt, ""},
        {"rfc2217://host:65536", std::nullopt, ""},
        {"rfc2217://host:12a", std::nullopt, ""},
        {"rfc2217://:2000", std::nullopt, ""},
        {"tcp://host:2000", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // What is no device server's port is refused, or is a tty's path.
        const std::optional<DeviceTarget> parsed = ParseDeviceTarget(c.target);
        const bool network = parsed && parsed->kind == DeviceTarget::Kind::Network;
        ASSERT_EQ(network, c.host.has_value());
        if (network) {
            EXPECT_EQ(parsed->server.host, *c.host);
            EXPECT_EQ(parsed->server.service, c.service);
        }
    }
    RecordingClient client;
    EXPECT_THROW(NetworkDevice(*ParseDeviceTarget("rfc2217://no-such-host.invalid:2000"), 0, client,
                               Loop(), kQuick),
                 std::runtime_error);
}

// Through the adapter, served as the daemon serves it: port 2 on the fake
// server, the others simulated.
class NetworkDeviceAdapter : public ::testing::Test {
protected:
    static AdapterConfig Config(const std::string& target) {
        AdapterConfig config = DefaultAdapterConfig();
        config.boards.resize(1);
        config.cables.clear();
        config.loopback_plugs.clear();
        config.bindings = {{.port = 2, .target = *ParseDeviceTarget(target)}};
        return config;
    }

    // The adapter's descriptors served once, by a turn of the daemon's loop.
    void ServeDescriptors() { Turn(); }

    // A call served again, as the daemon does, until it completes.
    wire::CpuRegisters Call(std::uint16_t ax, std::uint16_t dx, std::uint16_t bx = 0,
                            std::uint16_t cx = 0) {
        wire::CallRequest request;
        request.interrupt = 0x14;
        request.regs.ax = ax;
        request.regs.bx = bx;
        request.regs.cx = cx;
        request.regs.dx = dx;
        CallState state{Clock::now()};
        const auto bound = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            CallOutcome outcome = adapter_.Serve(request, state, Clock::now());
            if (outcome.reply || Clock::now() > bound) return outcome.reply.value().regs;
            ServeDescriptors();
        }
    }

    FakeRfc2217Server server_;
    Adapter adapter_{Config(server_.Target()), Loop()};
};

// A call on a channel whose server has gone fails (AH 0xFF) while the
// simulated channels beside it are served.
TEST_F(NetworkDeviceAdapter, CallsOnAChannelWhoseServerHasGoneFail) {
    // 0x04: even parity, one stop bit, 8 bits, 19200.
    EXPECT_NE(HighByte(Call(0x0400, 2, 0x0200, 0x0308).ax), 0xFF);
    EXPECT_TRUE(server_.WaitFor([](const FakeRfc2217Server& s) {
        return HasMessage(s, rfc2217::SetParity(Parity::Even)) &&
               HasMessage(s, rfc2217::SetBaudRate(19200));
    }));

    server_.Drop();
    EXPECT_TRUE(rig::Eventually([&] {
        ServeDescriptors();
        return HighByte(Call(0x0300, 2).ax) == 0xFF;
    }));
    EXPECT_NE(HighByte(Call(0x0300, 0).ax), 0xFF);
}

// The errors the server reports reach the channel's line status and its
// counters, whether a character follows them or not.
TEST_F(NetworkDeviceAdapter, ErrorsTheServerReportsAreLatchedAndCounted) {
    ASSERT_NE(HighByte(Call(0x0300, 2).ax), 0xFF);  // connected
    struct Case {
        const char* what;
        Payload sent;
        std::uint8_t status;   // latched in 0x03's AH
        std::uint8_t counter;  // 0xF4's AL that counts it
    };
    const Case cases[] = {
        {"framing, after its character", {'f', 0xFF, 0xFA, 44, 106, 0x08, 0xFF, 0xF0}, 0x08, 4},
        {"parity, before its character", {0xFF, 0xFA, 44, 106, 0x04, 0xFF, 0xF0, 'p'}, 0x04, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.SendRaw(c.sent);
        std::uint16_t counted = 0;
        rig::Eventually(
            [&] {
                if ((counted = Call(0xF400 | c.counter, 2).ax) != 0) return true;
                ServeDescriptors();
                return false;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(0));
        EXPECT_EQ(counted, 1);
        EXPECT_EQ(HighByte(Call(0x0300, 2).ax) & c.status, c.status);
    }
}

}  // namespace
}  // namespace remote_network_device_test
}  // namespace portbios::testing
