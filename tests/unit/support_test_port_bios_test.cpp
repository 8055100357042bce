// The test port BIOS that dialogue tests put behind the programs: what it
// answers, what it records, and how it treats frames it cannot serve.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/port_bios_client.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/wire_io.h"

namespace support_test_port_bios_test {
namespace {

namespace wire = portbios::wire;

// Starts a rig::TestPortBios in each test and talks to it over its socket with
// rig::PortBiosClient, either by whole calls and peeks or by raw frames. An answer comes from the
// queued replies first, then from the handler, and without either the request's registers come
// back. The server also records what it was asked, which the tests read back afterwards. Ax builds
// registers that differ from the default in ax alone.
wire::CpuRegisters Ax(std::uint16_t ax) {
    wire::CpuRegisters regs;
    regs.ax = ax;
    return regs;
}

TEST(TestPortBios, AnswersFromTheHandlerAndRecordsEachRequestWhole) {
    rig::TestPortBios bios;
    bios.AnswerRegisters([](const wire::CallRequest& request) {
        wire::CpuRegisters regs = request.regs;
        // Sets the low byte and keeps the high one: 0x0E00 becomes 0x0EFF. The cast is there
        // because | works on int. dx is left alone, so the 3 in the reply shows that the handler
        // got the request's own registers.
        regs.ax = static_cast<std::uint16_t>(regs.ax | 0x00FF);
        regs.flags = 0x0040;
        return regs;
    });
    rig::PortBiosClient client(bios.SocketPath());
    ASSERT_TRUE(client.Connected());

    wire::CallRequest request;
    request.program = "svc0e";
    request.regs.ax = 0x0E00;
    request.regs.dx = 3;
    request.regs.es = 0x2000;
    // With es = 0x2000 the segment starts at 0x20000, so 0x2FFF0 is offset 0xFFF0 in it.
    request.windows = {{0x2FFF0, {1, 2, 3}}};
    std::optional<wire::CallReply> reply = client.Call(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->regs.ax, 0x0EFF);
    EXPECT_EQ(reply->regs.dx, 3);
    EXPECT_EQ(reply->regs.flags, 0x0040);

    std::vector<wire::CallRequest> calls = bios.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "svc0e");
    EXPECT_EQ(calls[0].regs, request.regs);
    EXPECT_EQ(calls[0].windows, request.windows);
}

TEST(TestPortBios, QueuedRepliesComeFirstInOrderThenTheHandler) {
    rig::TestPortBios bios;
    // Set before the replies are queued, so the expected order shows that the queue goes first
    // whatever was set first.
    bios.AnswerRegisters([](const wire::CallRequest&) { return Ax(0x9999); });
    bios.QueueReply(Ax(0x1111));
    bios.QueueReply(Ax(0x2222));
    rig::PortBiosClient client(bios.SocketPath());

    std::vector<std::uint16_t> answers;
    for (int i = 0; i < 3; ++i) {
        std::optional<wire::CpuRegisters> regs = client.Call(Ax(0x0800));
        ASSERT_TRUE(regs);
        answers.push_back(regs->ax);
    }
    EXPECT_EQ(answers, (std::vector<std::uint16_t>{0x1111, 0x2222, 0x9999}));
    // Calls are recorded whether a queued reply or the handler answered them.
    EXPECT_EQ(bios.Calls().size(), 3u);
}

TEST(TestPortBios, WithoutAnswersGivesTheRegistersBack) {
    rig::TestPortBios bios;
    rig::PortBiosClient client(bios.SocketPath());
    wire::CpuRegisters regs = Ax(0x1234);
    regs.dx = 0xFFFF;
    regs.si = 7;
    EXPECT_EQ(client.Call(regs), regs);
}

TEST(TestPortBios, PeeksReadTheMemorySetAndFFElsewhere) {
    rig::TestPortBios bios;
    bios.SetMemory(0xC8010, {'P', 'B'});
    rig::PortBiosClient client(bios.SocketPath());
    // Starts one byte below the memory set and ends one byte above it: 0xC800F and 0xC8012 read as
    // FF, with P and B between them.
    std::optional<wire::PeekReply> reply = client.Peek(0xC800F, 4);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, (std::vector<std::uint8_t>{0xFF, 'P', 'B', 0xFF}));
    ASSERT_EQ(bios.Peeks().size(), 1u);
    EXPECT_EQ(bios.Peeks()[0].linear, 0xC800Fu);
    EXPECT_EQ(bios.Peeks()[0].length, 4);
}

// Overwrites the first four bytes, low byte first: 0x12345678 goes in as 78 56 34 12. The frame is
// taken by value, so the caller's good frame stays as it was; it must hold at least four bytes.
std::vector<std::uint8_t> WithMagic(std::uint32_t magic, std::vector<std::uint8_t> frame) {
    for (int i = 0; i < 4; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(magic >> (8 * i));
    return frame;
}

TEST(TestPortBios, DropsAConnectionOnAFrameItCannotServeAndServesTheOthers) {
    std::vector<std::uint8_t> call_payload = wire::EncodeCallRequest({});
    std::vector<std::uint8_t> good_call =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, call_payload);
    std::vector<std::uint8_t> unknown_kind = good_call;
    // The kind is the byte right after the four magic bytes.
    unknown_kind[4] = 9;
    // One byte short, but framed afterwards, so the header's length fits it: the server gets a
    // complete frame and has to fail in decoding, not wait for more.
    std::vector<std::uint8_t> truncated_payload(call_payload.begin(), call_payload.end() - 1);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The oversize case sends a header with no payload, so the connection has to be dropped on the
    // length alone.
    const Case cases[] = {
        {"bad magic", WithMagic(0x12345678, good_call)},
        {"unknown kind", unknown_kind},
        {"undecodable call", wire::Frame(wire::Kind::Call, wire::Status::Ok, truncated_payload)},
        {"undecodable peek", wire::Frame(wire::Kind::Peek, wire::Status::Ok, call_payload)},
        {"oversize length",
         wire::EncodeHeader({wire::Kind::Call, wire::Status::Ok, wire::kMaxPayloadBytes + 1})},
    };
    rig::TestPortBios bios;
    // Connected before the first bad frame and kept through all cases, to show that a drop touches
    // no other connection.
    rig::PortBiosClient bystander(bios.SocketPath());
    int dropped = 0;
    for (const Case& c : cases) {
        rig::PortBiosClient client(bios.SocketPath());
        ASSERT_TRUE(client.SendRaw(c.bytes)) << c.name;
        // Waits for the close before the counter is read, as the server acts on the frame in its
        // own time.
        EXPECT_TRUE(client.ClosedByPeer()) << c.name;
        EXPECT_EQ(bios.DroppedConnections(), ++dropped) << c.name;
        // No answer is set, so the registers come back as sent.
        EXPECT_EQ(bystander.Call(Ax(0x0300)), Ax(0x0300)) << c.name;
    }
    // Five cases with one bystander call each make 5; the undecodable call is not among them.
    EXPECT_EQ(bios.Calls().size(), std::size(cases));  // the bystander's alone
}

TEST(TestPortBios, ServesARequestThatArrivesInPieces) {
    rig::TestPortBios bios;
    bios.QueueReply(Ax(0x6000));
    rig::PortBiosClient client(bios.SocketPath());
    std::vector<std::uint8_t> frame =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest({}));
    for (std::uint8_t byte : frame) ASSERT_TRUE(client.SendRaw({&byte, 1}));
    // The client does not read a reply, so the test has to wait until the server has put the
    // pieces together.
    ASSERT_TRUE(bios.WaitForCalls(1, rig::kWaitBoundMs));
    EXPECT_EQ(bios.DroppedConnections(), 0);
}

TEST(TestPortBios, RemovesItsSocketWhenGone) {
    // Held by pointer so that the test can destroy it midway; the path is copied, as it is needed
    // after that.
    auto bios = std::make_unique<rig::TestPortBios>();
    std::string path = bios->SocketPath();
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    rig::PortBiosClient idle(path);  // a connection still open does not hold it up
    ASSERT_TRUE(idle.Connected());
    bios.reset();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_LT(rig::ConnectUnix(path), 0);
}

}  // namespace
}  // namespace support_test_port_bios_test
