// The status group: what each function answers on the default adapter, and
// how the answers follow the channel's buffers, errors and counters.
#include <optional>
#include <vector>

#include "portbios/serial/register_bits.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace functions_status_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kPlugInputs = kCableInputs | modem_status::kRi;

// What a call must give back; registers not named must come back as they
// went in.
struct Answer {
    const char* name;
    std::uint16_t ax;
    std::uint16_t dx;
    std::optional<std::uint16_t> ax_out;
    std::optional<std::uint16_t> bx_out;
    std::optional<std::uint16_t> dx_out;
    std::optional<std::uint16_t> es_out;
    std::optional<bool> zf;
};

void ExpectAnswer(const Answer& row, const wire::CpuRegisters& in, const wire::CpuRegisters& out) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(out.ax, row.ax_out.value_or(in.ax));
    EXPECT_EQ(out.bx, row.bx_out.value_or(in.bx));
    EXPECT_EQ(out.dx, row.dx_out.value_or(in.dx));
    EXPECT_EQ(out.es, row.es_out.value_or(in.es));
    EXPECT_EQ(out.cx, in.cx);
    EXPECT_EQ(out.si, in.si);
    EXPECT_EQ(out.di, in.di);
    EXPECT_EQ(out.bp, in.bp);
    EXPECT_EQ(out.ds, in.ds);
    const std::uint16_t flags_in = row.zf ? in.flags & ~kZeroFlag : in.flags;
    EXPECT_EQ(out.flags & ~kZeroFlag, flags_in & ~kZeroFlag);
    EXPECT_EQ(Zf(out), row.zf.value_or(Zf(in)));
}

TEST_F(AdapterTest, StatusFunctionsOnAnIdleDefaultAdapter) {
    const Answer rows[] = {
        {"0x03 cabled", 0x0300, 1, Word(kIdle, kCableInputs), {}, {}, {}, {}},
        {"0x03 plugged", 0x0300, 8, Word(kIdle, kPlugInputs), {}, {}, {}, {}},
        {"0x08", 0x0800, 0, Word(kIdle, kCableInputs), {}, {}, {}, true},
        {"0x09", 0x0900, 0, Word(kIdle, 0x00), {}, {}, {}, {}},
        {"0x0A: DH status, DL the port", 0x0A00, 5, 0x0000, {}, 0x6005, {}, true},
        {"0x0B", 0x0B00, 0, Word(kIdle, 0x00), {}, {}, {}, {}},
        {"0x0D: the ninth block", 0x0D00, 9, {}, 0x00A0, {}, 0xC800, {}},
        {"0x10 with nothing to send", 0x1000, 3, Word(kIdle, 0x00), {}, {}, {}, {}},
        {"0x11", 0x1100, 2, Word(kIdle, 0x00), {}, {}, {}, {}},
        {"0x12", 0x1200, 0, 0x1000, {}, {}, {}, {}},
        {"0x13", 0x1300, 0, Word(kIdle, 0x00), {}, {}, {}, {}},
        {"0x14 with nothing waiting",
         0x1400,
         0,
         Word(kIdle | line_status::kTimeOut, 0),
         {},
         {},
         {},
         {}},
        {"0x15", 0x1500, 15, 0x1000, {}, {}, {}, {}},
        {"0xF4 received", 0xF400, 0, 0x0000, {}, {}, {}, {}},
        {"0xF4 event word", 0xF408, 0, 0x0000, {}, {}, {}, {}},
        {"0xF4 no such counter", 0xF409, 0, 0x0000, {}, {}, {}, {}},
    };
    for (const Answer& row : rows) {
        for (std::uint16_t flags : {std::uint16_t{0x0202}, std::uint16_t{0x0202 | kZeroFlag}}) {
            wire::CpuRegisters in = Regs(row.ax, row.dx);
            in.flags = flags;
            ExpectAnswer(row, in, Call(in));
        }
    }
}

TEST_F(AdapterTest, CountsAndLookAheadFollowTheReceiveBuffer) {
    Send(1, "ABC");  // the cable takes it to port 0

    const wire::CpuRegisters ready = Call(0x0800, 0);
    EXPECT_EQ(ready.ax, Word(kIdle | line_status::kDataReady, kCableInputs));
    EXPECT_FALSE(Zf(ready));

    const wire::CpuRegisters count = Call(0x0A00, 0);
    EXPECT_EQ(count.ax, 3);
    EXPECT_EQ(count.dx, Word(kIdle | line_status::kDataReady, 0x00));
    EXPECT_FALSE(Zf(count));

    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(Call(0x1400, 0).ax, Word(kIdle | line_status::kDataReady, 'A'));
    }
    EXPECT_EQ(Call(0x1500, 0).ax, 4096 - 3);
    EXPECT_EQ(Call(0xF400, 0).ax, 3);  // received by port 0
    EXPECT_EQ(Call(0xF401, 1).ax, 3);  // sent by port 1

    EXPECT_EQ(Ah(Call(0x0900, 0)), kIdle);
    EXPECT_EQ(Call(0x0A00, 0).ax, 0);
    EXPECT_EQ(Call(0x1500, 0).ax, 4096);
}

TEST_F(AdapterTest, TransmitRoomAndFlushFollowTheTransmitBuffer) {
    ASSERT_EQ(Ah(Call(0x0401, 0, 0x0000, 0x0307)), kIdle);  // a held break keeps the bytes in
    Send(0, std::string(100, 'x'));
    EXPECT_EQ(Call(0x1200, 0).ax, 4096 - 100);
    EXPECT_EQ(Ah(Call(0x0300, 0)), 0x00);  // neither empty nor idle
    EXPECT_EQ(Ah(Call(0x0B00, 0)), kIdle);
    EXPECT_EQ(Call(0x1200, 0).ax, 4096);
    EXPECT_EQ(Call(0x0A00, 1).ax, 0);  // flushed bytes never went out
}

TEST_F(AdapterTest, AnOverrunLatchesUntilReportedOrCleared) {
    Send(1, std::string(4096, 'a'));
    Send(1, "b");  // finds port 0's receive buffer full
    constexpr std::uint8_t kFullWithOverrun =
        kIdle | line_status::kDataReady | line_status::kOverrun;

    EXPECT_EQ(Dh(Call(0x0A00, 0)), kFullWithOverrun);  // shown, not cleared
    EXPECT_EQ(Call(0xF402, 0).ax, 1);                  // overruns
    EXPECT_EQ(Call(0xF406, 0).ax, 1);                  // receive buffer overflows
    EXPECT_EQ(Ah(Call(0x0300, 0)), kFullWithOverrun);  // reported and cleared
    EXPECT_EQ(Ah(Call(0x0300, 0)), kIdle | line_status::kDataReady);
    EXPECT_EQ(Call(0x0A00, 0).ax, 4096);  // the lost byte is not in the buffer

    Send(1, "c");
    EXPECT_EQ(Ah(Call(0x1300, 0)), kIdle | line_status::kDataReady);
    EXPECT_EQ(Ah(Call(0x0300, 0)), kIdle | line_status::kDataReady);
    for (std::uint16_t counter = 0xF400; counter <= 0xF407; ++counter) {
        EXPECT_EQ(Call(counter, 0).ax, 0) << std::hex << counter;
    }
}

TEST_F(AdapterTest, CountersWrapAtSixteenBits) {
    // Port 8's plug brings everything back; its receive buffer is emptied as
    // it fills.
    const std::string chunk(4096, 'z');
    for (int i = 0; i < 16; ++i) {
        Send(8, chunk);
        Call(0x0900, 8);
    }
    Send(8, "abc");
    EXPECT_EQ(Call(0xF400, 8).ax, 3);
    EXPECT_EQ(Call(0xF401, 8).ax, 3);
}

TEST_F(AdapterTest, TheEventWordIsClearedWhenRead) {
    Port(0).SetEventMask(event::kDataReceived | event::kBreak);
    Port(0).SetEventReporting(true);
    Send(1, "x");
    EXPECT_EQ(Call(0xF408, 0).ax, event::kDataReceived);
    EXPECT_EQ(Call(0xF408, 0).ax, 0);
}

TEST_F(AdapterTest, ResetPutsTheChannelBackToItsDefaults) {
    Call(0x0401, 2, 0x0201, 0x0204);  // 7E2 at 1200, break held
    Call(0x0501, 2, 0x0000);          // DTR and RTS down
    Call(0x1E00, 2, 0x03B3, 0x5251);  // every flow control, XON 'Q', XOFF 'R'
    Send(3, "waiting");
    Send(2, "queued");
    Port(2).SetWaterMarks({.transmit_low = 1, .receive_low = 2, .receive_high = 3});
    Port(2).SetEventMask(0xFFFF);
    Port(2).SetEventReporting(true);
    Port(2).SetReceiveTimeout(7);
    Call(0x0300, 3);  // port 3 has seen its inputs drop

    EXPECT_EQ(Ah(Call(0x1100, 2)), kIdle);

    const wire::CpuRegisters settings = Call(0x0C00, 2);
    EXPECT_EQ(settings.ax, 0x0000);
    EXPECT_EQ(settings.bx, 0x0000);
    EXPECT_EQ(settings.cx, 0x0307);
    EXPECT_EQ(Bl(Call(0x0500, 2, 0)), modem_lines::kDtr | modem_lines::kRts);
    EXPECT_EQ(Call(0x0300, 2).ax, Word(kIdle, kCableInputs));  // no change noted on itself
    EXPECT_EQ(Call(0x0A00, 2).ax, 0);
    EXPECT_EQ(Call(0x1200, 2).ax, 4096);
    EXPECT_EQ(Call(0xF400, 2).ax, 0);
    EXPECT_EQ(Call(0x0A00, 3).ax, 0);  // what was queued was dropped, not sent

    const Channel& channel = Port(2);
    EXPECT_FALSE(channel.BreakActive());
    EXPECT_EQ(channel.marks(), WaterMarks{});
    EXPECT_EQ(channel.flow(), FlowControl{});
    EXPECT_EQ(channel.event_mask(), 0);
    EXPECT_FALSE(channel.event_reporting());
    EXPECT_EQ(channel.receive_timeout_10ms(), 100);

    // The far end sees the lines come up again.
    EXPECT_EQ(Call(0x0300, 3).ax,
              Word(kIdle, kCableInputs | modem_status::kCtsChanged | modem_status::kDsrChanged |
                              modem_status::kDcdChanged));
}

class DrainTest : public AdapterTest {
protected:
    // 960 characters of 10 bits take one second at 9600 baud; a held break
    // keeps them in the transmit buffer.
    void SetUp() override {
        ASSERT_EQ(Ah(Call(0x0401, 0, 0x0000, 0x0307)), kIdle);
        Queue(0, std::string(960, 'd'));
    }
    const TimePoint started_ = TimePoint{};
    const TimePoint limit_ = started_ + 1s + 1s;  // the buffer's time, plus one second
    CallState drain_{started_};                   // the drain's, kept between its serves
};

TEST_F(DrainTest, WaitsUntilTheBufferHasGoneOut) {
    CallOutcome first = Serve(Regs(0x1000, 0), drain_);
    ASSERT_FALSE(first.reply.has_value());
    EXPECT_EQ(first.wait_until, limit_);

    Elapse(500ms);
    ASSERT_EQ(Ah(Call(0x0400, 0, 0x0000, 0x0307)), 0x00);  // the break ends, the bytes go

    // Served again whenever it asks, it completes the moment the last stop
    // bit is out: one second after the break ended.
    TimePoint at = now_;
    CallOutcome done;
    while (!(done = Serve(Regs(0x1000, 0), drain_)).reply) {
        ASSERT_TRUE(done.wait_until.has_value());
        ASSERT_GT(*done.wait_until, at);
        at = *done.wait_until;
        Elapse(at - now_);
    }
    EXPECT_EQ(Ah(done.reply->regs), kIdle);
    EXPECT_EQ(now_, started_ + 500ms + 1s);
    EXPECT_EQ(Call(0x0A00, 1).ax, 960);
}

TEST_F(DrainTest, GivesUpAtItsLimitWhichDoesNotMove) {
    ASSERT_FALSE(Serve(Regs(0x1000, 0), drain_).reply.has_value());

    // At 1200 baud the buffer would take eight seconds: the limit set when
    // the drain began stands.
    Elapse(500ms);
    ASSERT_EQ(Al(Call(0x0401, 0, 0x0000, 0x0304)), kCableInputs);
    EXPECT_EQ(Serve(Regs(0x1000, 0), drain_).wait_until, limit_);

    Elapse(limit_ - now_);
    CallOutcome timed_out = Serve(Regs(0x1000, 0), drain_);
    ASSERT_TRUE(timed_out.reply.has_value());
    EXPECT_EQ(Ah(timed_out.reply->regs), line_status::kTimeOut);
    EXPECT_EQ(Call(0x1200, 0).ax, 4096 - 960);  // nothing was thrown away
}

}  // namespace
}  // namespace functions_status_test
}  // namespace portbios::testing
