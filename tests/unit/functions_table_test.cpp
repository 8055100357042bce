// The function table's conventions, which its handlers need not keep: what
// fails before a handler runs, what a failure answers, when a call waits for
// its port's device; and what each standard entry says of its traffic.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "portbios/channel/channel.h"
#include "portbios/functions/functions.h"
#include "portbios/memory/program_memory.h"
#include "portbios/serial/device.h"

namespace portbios {
namespace functions_table_test {
namespace {

// A device that is well, or whatever a row makes of it.
class RowDevice final : public ChannelDevice {
public:
    // The setters take whatever they are given and answer Done, so what varies from row to row
    // comes from `usable` and `fault` alone.
    Outcome ApplySettings(const LineSettings&) override { return Outcome::Done; }
    Outcome SetOutputs(ModemOutputs) override { return Outcome::Done; }
    Outcome SetBreak(bool) override { return Outcome::Done; }
    Outcome SetLoopback(bool) override { return Outcome::Done; }
    ModemInputs Inputs() const override { return {}; }
    bool Sending() const override { return false; }
    void TransmitReady() override {}
    // Ignores the time it is given, so a device that connects stays Pending for the whole row.
    Outcome Usable(TimePoint) override { return usable; }
    std::string Fault() const override { return fault; }

    // For a call that needs a port, Done lets the handler run, Failed fails the call before it,
    // and Pending makes the call wait.
    Outcome usable = Outcome::Done;
    // Empty while the device is well. Any text makes it a device gone wrong, which refuses only
    // entries with `fails_on_faulty_device`: 0x40 fails on "hung up", 0x41 is served.
    std::string fault;
};

// As a linear address this is 0x2000 * 16 = 0x20000, where the request's window of one byte lies.
constexpr std::uint16_t kBufferSegment = 0x2000;
constexpr std::uint8_t kWritten = 0x77;

// Every handler writes the program's buffer and sets AL, then answers as its
// entry's name says; what reaches the program shows whether it ran.
HandlerResult Writing(CallContext& call) {
    const std::uint8_t byte[] = {kWritten};
    call.memory.Write({.segment = kBufferSegment, .offset = 0}, byte);
    // AH keeps the function code, so 0x40 served with a port answers AX 0x40C0 and 0x42 answers
    // 0x42AD. An entry with PortUse::None sees no channel even when the caller hands one over.
    SetLowByte(call.out.ax, call.channel != nullptr ? 0xC0 : 0xAD);
    return HandlerResult::Moved({kWritten});
}
HandlerResult WritingThenFailing(CallContext& call) {
    // The result is dropped, but the byte is written and AL set by now, so it is up to the table
    // to keep both from the program.
    Writing(call);
    return HandlerResult::Failed();
}
HandlerResult WaitingForDevice(CallContext&) {
    // Two entries share this handler: 0x45 has a port and its wait stands, while 0x44 has no
    // device to wait for and its call fails.
    return HandlerResult::WaitForDevice();
}

// Code 0x46 must stay free here, since a row calls it as the code without an entry. Entries that
// leave `.port` out need a port, and those that leave `.traffic` out count as Traffic::None.
constexpr FunctionEntry kRowFunctions[] = {
    {.code = 0x40,
     .name = "sends",
     .handler = Writing,
     .traffic = Traffic::Sends,
     .fails_on_faulty_device = true},
    {.code = 0x41, .name = "takes", .handler = Writing, .traffic = Traffic::Takes},
    {.code = 0x42, .name = "about the adapter", .handler = Writing, .port = PortUse::None},
    {.code = 0x43, .name = "fails after writing", .handler = WritingThenFailing},
    {.code = 0x44,
     .name = "waits for a device it has not",
     .handler = WaitingForDevice,
     .port = PortUse::None},
    {.code = 0x45, .name = "waits for its device", .handler = WaitingForDevice},
};

// Failed and Done both carry a reply, told apart by AH and by the writes; WaitsForDevice carries
// none.
enum class Came { Failed, Done, WaitsForDevice };

// One call and the device it meets. `al` and `traffic` are compared only for Came::Done, so the
// other rows fill them with 0 and {}.
struct Row {
    const char* why;
    std::uint8_t interrupt;
    std::uint8_t code;
    bool has_port;
    Outcome usable;
    const char* fault;
    Came came;
    std::uint8_t al;  // when done: which port the handler saw
    Traffic traffic;  // when done
};

// Each row serves one request through a table made of kRowFunctions alone, then checks the whole
// answer: registers, writes, moved bytes and any wait.
TEST(FunctionTableConventions, WhatFailsWaitsOrIsServed) {
    const Row rows[] = {
        {"another interrupt", 0x21, 0x40, true, Outcome::Done, "", Came::Failed, 0, {}},
        {"a code without an entry", 0x14, 0x46, true, Outcome::Done, "", Came::Failed, 0, {}},
        {"a port the adapter has not", 0x14, 0x41, false, Outcome::Done, "", Came::Failed, 0, {}},
        {"served, sending", 0x14, 0x40, true, Outcome::Done, "", Came::Done, 0xC0, Traffic::Sends},
        {"served, taking", 0x14, 0x41, true, Outcome::Done, "", Came::Done, 0xC0, Traffic::Takes},
        {"sending on a device gone wrong",
         0x14,
         0x40,
         true,
         Outcome::Done,
         "hung up",
         Came::Failed,
         0,
         {}},
        {"taking on a device gone wrong", 0x14, 0x41, true, Outcome::Done, "hung up", Came::Done,
         0xC0, Traffic::Takes},
        {"a device whose connection is down",
         0x14,
         0x41,
         true,
         Outcome::Failed,
         "",
         Came::Failed,
         0,
         {}},
        {"a device that connects",
         0x14,
         0x41,
         true,
         Outcome::Pending,
         "",
         Came::WaitsForDevice,
         0,
         {}},
        {"about the adapter: no port needed", 0x14, 0x42, false, Outcome::Done, "", Came::Done,
         0xAD, Traffic::None},
        {"about the adapter: DX's port unused, its device not asked", 0x14, 0x42, true,
         Outcome::Failed, "hung up", Came::Done, 0xAD, Traffic::None},
        {"a handler that fails writes nothing",
         0x14,
         0x43,
         true,
         Outcome::Done,
         "",
         Came::Failed,
         0,
         {}},
        {"waiting for a device without a port",
         0x14,
         0x44,
         true,
         Outcome::Done,
         "",
         Came::Failed,
         0,
         {}},
        {"waiting for its device",
         0x14,
         0x45,
         true,
         Outcome::Done,
         "",
         Came::WaitsForDevice,
         0,
         {}},
    };
    // Given groups take the place of the standard entries, which a table built without arguments
    // holds, as in the next test.
    const std::span<const FunctionEntry> groups[] = {kRowFunctions};
    const FunctionTable table(groups);
    const AdapterInfo adapter;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Device and channel are made anew for each row, so no fault or state carries over to the
        // next.
        RowDevice device;
        device.usable = row.usable;
        device.fault = row.fault;
        Channel channel(0, 0, ChannelDefaults{});
        channel.Attach(device);
        // An empty CallPort stands for a port the adapter has not. The table goes by this and not
        // by DX, which is 3 in every row.
        const CallPort port =
            row.has_port ? CallPort{.channel = &channel, .device = &device} : CallPort{};
        // AL starts at 0x11, unlike the 0xC0 and 0xAD that Writing sets, so a failed call that let
        // the handler's AL through would show.
        const wire::CpuRegisters in{
            .ax = Word(row.code, 0x11), .bx = 0, .cx = 1, .dx = 3, .es = kBufferSegment};
        // The window has room for exactly the one byte Writing stores, and holds 0 beforehand.
        const wire::CallRequest request{
            .interrupt = row.interrupt,
            .program = "test",
            .regs = in,
            .windows = {{.linear = kBufferSegment * 16u, .bytes = std::vector<std::uint8_t>(1)}}};
        // The call starts at the very time it is served, so no row depends on time having passed.
        CallState state{TimePoint{}};
        const TableAnswer answer = table.Serve(request, port, state, adapter, TimePoint{});
        switch (row.came) {
            case Came::Failed: {
                ASSERT_TRUE(answer.reply.has_value());
                // A failed call gives back the registers as they came but for AH: AX 0x4311
                // becomes kFailedAh over 0x11.
                wire::CpuRegisters failed = in;
                SetHighByte(failed.ax, kFailedAh);
                EXPECT_EQ(answer.reply->regs, failed);
                // This matters most for 0x43, whose handler did write and report a moved byte
                // before it failed.
                EXPECT_TRUE(answer.reply->writes.empty());
                EXPECT_TRUE(answer.moved.empty());
                break;
            }
            case Came::Done:
                ASSERT_TRUE(answer.reply.has_value());
                EXPECT_EQ(answer.reply->regs.ax, Word(row.code, row.al));
                ASSERT_EQ(answer.reply->writes.size(), 1u);
                EXPECT_EQ(answer.reply->writes[0].bytes, std::vector<std::uint8_t>{kWritten});
                EXPECT_EQ(answer.moved, std::vector<std::uint8_t>{kWritten});
                // As whoever shows the traffic finds it.
                ASSERT_NE(table.Find(request), nullptr);
                EXPECT_EQ(table.Find(request)->traffic, row.traffic);
                break;
            case Came::WaitsForDevice:
                EXPECT_FALSE(answer.reply.has_value());
                // No time to try again is given either: the call waits on the device, not on the
                // clock.
                EXPECT_FALSE(answer.wait_until.has_value());
                break;
        }
    }
}

// What the monitor shows as traffic and what a device gone wrong refuses:
// the calls that put characters on the line, or take them from it.
TEST(FunctionTableConventions, TheStandardEntriesSayTheirTraffic) {
    struct Flags {
        std::uint8_t code;
        Traffic traffic;
        bool fails_on_faulty_device;
    };
    // Standard entries missing from this list are expected to have no traffic and to be served on
    // a faulty device, so a new entry that moves characters must be added here.
    const Flags moving[] = {
        {0x01, Traffic::Sends, true},
        {0x0E, Traffic::Sends, true},
        {0x02, Traffic::Takes, false},
        {0x0F, Traffic::Takes, false},
        {0xFC, Traffic::Takes, false},
        // Looks at the next character and leaves it: no traffic.
        {0x14, Traffic::None, false},
    };
    const FunctionTable table;
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 255 to 0 and the
    // loop would never end.
    for (unsigned code = 0; code < 256; ++code) {
        const FunctionEntry* entry = table.Find(static_cast<std::uint8_t>(code));
        if (entry == nullptr) continue;
        SCOPED_TRACE(entry->name);
        Flags expected{
            .code = entry->code, .traffic = Traffic::None, .fails_on_faulty_device = false};
        for (const Flags& flags : moving) {
            if (flags.code == code) expected = flags;
        }
        EXPECT_EQ(entry->traffic, expected.traffic);
        EXPECT_EQ(entry->fails_on_faulty_device, expected.fails_on_faulty_device);
    }
    // The loop above skips codes without an entry, so a listed one that vanished from the table
    // would go unnoticed but for this.
    for (const Flags& flags : moving) EXPECT_NE(table.Find(flags.code), nullptr);
}

}  // namespace
}  // namespace functions_table_test
}  // namespace portbios
