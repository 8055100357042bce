// What a receiver makes of a sender set otherwise, breaks across a cable,
// and the events the adapter latches and tells.
#include <string>
#include <vector>

#include "portbios/serial/events.h"
#include "portbios/serial/register_bits.h"
#include "tests/support/recording_log.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace lines_errors_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kFraming = line_status::kFramingError;
constexpr std::uint8_t kParity = line_status::kParityError;

// Port 2 sends to port 3 over a cable, each end with its own settings. The receiver still stores
// the character, and the errors show in its status and its counts.
TEST_F(AdapterTest, AReceiverSetOtherwiseFlagsTheCharacterAndKeepsItsOwnBits) {
    struct Row {
        const char* name;
        std::uint16_t sender_bx, sender_cx;  // 0x04's codes: BH parity, BL stop, CH word, CL rate
        std::uint16_t receiver_bx, receiver_cx;
        std::uint8_t errors;
        std::uint8_t byte;  // of 0xC5 sent
    };
    // The byte is 0xC5 cut to the shorter word: seven bits leave 0xC5 & 0x7F = 0x45, six leave
    // 0xC5 & 0x3F = 0x05, and the five of the last row leave 0x05 too.
    const Row rows[] = {
        {"alike", 0x0000, 0x0307, 0x0000, 0x0307, 0, 0xC5},
        {"another rate", 0x0000, 0x0308, 0x0000, 0x0307, kFraming, 0xC5},
        {"a shorter word at the receiver", 0x0000, 0x0307, 0x0000, 0x0207, kFraming, 0x45},
        {"a shorter word at the sender", 0x0000, 0x0107, 0x0000, 0x0307, kFraming, 0x05},
        {"two stop bits against one", 0x0001, 0x0307, 0x0000, 0x0307, kFraming, 0xC5},
        {"odd parity against none", 0x0100, 0x0307, 0x0000, 0x0307, kParity, 0xC5},
        {"even against odd", 0x0200, 0x0307, 0x0100, 0x0307, kParity, 0xC5},
        {"everything", 0x0201, 0x0004, 0x0000, 0x0307, kFraming | kParity, 0x05},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(Ah(Call(0x0400, 2, row.sender_bx, row.sender_cx)), 0xFF);
        ASSERT_NE(Ah(Call(0x0400, 3, row.receiver_bx, row.receiver_cx)), 0xFF);
        // The rows share one adapter, so errors and counts left by the row before must be gone:
        // the counts below are expected at 0 or 1, not as running totals.
        Call(0x0300, 3);
        Call(0x1300, 3);
        Send(2, "\xC5");
        // 0x14 only looks, so the character stays and kDataReady is set. 0xFC below takes it, and
        // the same errors come back without that bit.
        EXPECT_EQ(Call(0x1400, 3).ax, Word(kIdle | line_status::kDataReady | row.errors, row.byte));
        EXPECT_EQ(Call(0xF404, 3).ax, (row.errors & kFraming) != 0 ? 1 : 0);
        EXPECT_EQ(Call(0xF403, 3).ax, (row.errors & kParity) != 0 ? 1 : 0);
        EXPECT_EQ(Call(0xFC00, 3).ax, Word(kIdle | row.errors, row.byte));
        EXPECT_EQ(Ah(Call(0x0300, 3)), kIdle | row.errors);  // reported, then cleared
        EXPECT_EQ(Ah(Call(0x0300, 3)), kIdle);
    }
}

struct Told {
    std::uint16_t port;
    LineEventKind kind;
    std::string detail;
    std::chrono::nanoseconds after;  // since the scenario began

    // Compares every field, the time included, so an event told late fails the test just as a
    // missing one does.
    bool operator==(const Told&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Told.
// Without it a mismatch would print as raw bytes.
void PrintTo(const Told& told, std::ostream* out) {
    *out << "port " << told.port << " " << LineEventName(told.kind) << " '" << told.detail
         << "' at " << told.after.count() << " ns";
}

class EventsTest : public AdapterTest {
protected:
    void SetUp() override { adapter_.SetEventLog(&log_); }
    // The log is a member of this class and is destroyed before the inherited adapter, which must
    // not be left pointing at it.
    void TearDown() override { adapter_.SetEventLog(nullptr); }

    // Empties the log as well, so each check sees only what was told since the one before.
    std::vector<Told> TakeTold() {
        std::vector<Told> told;
        for (const LineEvent& event : log_.events) {
            told.push_back({event.port, event.kind, event.detail, event.time - start_});
        }
        log_.events.clear();
        return told;
    }

    // Taken when the fixture is built, before a test moves the clock, so that `after` counts from
    // zero.
    const TimePoint start_ = now_;
    rig::RecordingLog log_;
};

TEST_F(EventsTest, BreaksErrorsOverrunsFlowAndModemChangesAreToldWhenTheyHappen) {
    // Of the calls up to the first check only Send moves the clock, by this one character time;
    // events therefore fall either at 0 ns or here.
    const std::chrono::nanoseconds character = Port(0).line_settings().TimeFor(1);

    Call(0x0700, 4);                  // a timed break
    Call(0x0401, 6, 0x0000, 0x0307);  // a held one
    Call(0x0400, 1, 0x0000, 0x0308);  // port 1 at 19200: port 0 sends it framing errors
    Send(0, "A");
    Call(0x1E00, 2, 0x0010, 0x0000);  // CTS transmit flow on port 2
    // RTS at port 3 is CTS at port 2. It drops and returns with no time between, yet both changes
    // and the hold and release they cause must be told, in that order.
    Call(0x0501, 3, 0x0001);          // port 3 drops RTS
    Call(0x0501, 3, 0x0003);
    using K = LineEventKind;
    const std::vector<Told> expected = {
        {4, K::BreakSent, "250 ms", 0ns},        {5, K::BreakReceived, "", 0ns},
        {6, K::BreakSent, "held", 0ns},          {7, K::BreakReceived, "", 0ns},
        {1, K::FramingError, "0x41", character}, {2, K::ModemChange, "CTS off", character},
        {2, K::FlowHeld, "CTS", character},      {2, K::ModemChange, "CTS on", character},
        {2, K::FlowReleased, "CTS", character},
    };
    EXPECT_EQ(TakeTold(), expected);

    // A character for a full receive buffer, at the moment it arrives.
    Send(9, std::string(4096, 'o'));
    Send(9, "p");  // right behind the others
    // The clock already stood at one character when port 9 began. Its 4096 characters fill the
    // buffer, and 'p' (0x70), the 4097th, is the one lost.
    const std::vector<Told> lost = {
        {9, K::Overrun, "0x70 lost", character + Port(9).line_settings().TimeFor(4097)}};
    EXPECT_EQ(TakeTold(), lost);
}

TEST_F(AdapterTest, TransmitEventsLatchAsTheBufferDrains) {
    Call(0x1F06, 10, 0x0000);  // below TX low water, and empty
    Call(0x2201, 10);
    Queue(10, std::string(300, 't'));
    // 300 bytes wait, above the mark of 256, so neither event has come yet.
    EXPECT_EQ(Call(0xF408, 10).ax, 0);
    // Down to the mark (256) is not below it.
    const std::chrono::nanoseconds character = Port(10).line_settings().TimeFor(1);
    // Goes one character at a time to stop exactly on the mark. The bound of 300 steps ends the
    // loop if nothing drains, and the assertion after it then fails.
    for (int taken = 0; Port(10).TransmitCount() > 256 && taken < 300; ++taken) Elapse(character);
    ASSERT_EQ(Port(10).TransmitCount(), 256u);
    EXPECT_EQ(Call(0xF408, 10).ax, 0);
    Elapse(character);
    ASSERT_EQ(Port(10).TransmitCount(), 255u);
    EXPECT_EQ(Call(0xF408, 10).ax, event::kTransmitLow);
    Elapse(Port(10).line_settings().TimeFor(256));
    // Only the empty event is left: reading 0xF408 above cleared the low-water one.
    EXPECT_EQ(Call(0xF408, 10).ax, event::kTransmitEmpty);
}

TEST_F(AdapterTest, ABreakHoldsTheDataBackAndLatchesAtTheFarEnd) {
    Call(0x1F01, 5, 0x0000);  // break events on port 5
    Call(0x2201, 5);
    Call(0x0401, 4, 0x0000, 0x0307);
    Queue(4, "behind");
    // A second is far more than six characters need, so a count of 0 shows the break holding them
    // and not a line still busy.
    Elapse(1s);
    EXPECT_EQ(Call(0x0A00, 5).ax, 0);
    EXPECT_EQ(Ah(Call(0x0300, 5)), kIdle | line_status::kBreakReceived);
    // A held break counts once, however long it lasts.
    EXPECT_EQ(Call(0xF405, 5).ax, 1);
    EXPECT_EQ(Call(0xF408, 5).ax, event::kBreak);

    Call(0x0400, 4, 0x0000, 0x0307);
    Call(0x0701, 4, 10);  // a timed one while the data goes
    // Allows 100 ms for the break and then the time of the six characters of "behind".
    Elapse(100ms + Port(4).line_settings().TimeFor(6));
    EXPECT_EQ(Call(0x0A00, 5).ax, 6);
    // The held break and the timed one: neither the status call nor reading the count earlier set
    // it back.
    EXPECT_EQ(Call(0xF405, 5).ax, 2);
}

}  // namespace
}  // namespace lines_errors_test
}  // namespace portbios::testing
