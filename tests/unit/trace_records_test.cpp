// The trace's JSON: strings kept valid whatever they hold, numbers as
// written, and the records of calls and events with the bytes they moved.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "portbios/base/json.h"
#include "portbios/base/utc_time.h"
#include "portbios/trace/records.h"
#include "portbios/wire/far_address.h"

namespace portbios {
namespace trace_records_test {
namespace {

// Compares the trace's JSON with literal text, from the bottom up: escaped strings, objects with
// fixed-point numbers and hex bytes, UTC times, and then whole records of calls and line events.
// The records are built from those parts, so a failure in the first tests will often show in the
// last ones too. Times are fixed where a record is compared as a whole.
TEST(TraceJsonTest, StringsAreEscapedAndStayValidUtf8) {
    struct Row {
        // A view with a length, since one row holds a NUL byte that a C string would stop at.
        std::string_view text;
        const char* json;
    };
    // In the invalid rows each bad byte becomes its own U+FFFD (EF BF BD), not one for the whole
    // sequence: C0 AF gives two, the surrogate ED A0 80 three, F4 90 80 80 four. Valid characters
    // of two to four bytes pass unchanged, as does the slash, while 7F is escaped along with the
    // control characters.
    const Row rows[] = {
        {"svc0e", R"("svc0e")"},
        {"", R"("")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string_view("\x00\x01\x1F\x7F", 4), R"("\u0000\u0001\u001F\u007F")"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        // A stray continuation byte, a lead byte cut short, an overlong
        // slash, a surrogate, and a code point past U+10FFFF.
        {"\x80", "\"\xEF\xBF\xBD\""},
        {"a\xC3", "\"a\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(JsonString(row.text), row.json);
    }
}

TEST(TraceJsonTest, ObjectsKeepTheirOrderAndFixedPointIsExact) {
    JsonObject inner;
    inner.Add("ax", "0E00");
    JsonObject object;
    // AddFixed takes a whole number and how many of its digits are decimals, so no floating point
    // can round it: 5123456789 with 6 gives 5123.456789, and 42 with 3 is padded to 0.042. For -5
    // with 3 the whole part is 0, which has no sign of its own, yet the minus must stay: -0.005.
    // With 0 decimals there is no point at all.
    object.AddNumber("pid", -7)
        .AddFixed("mono_s", 5123456789, 6)
        .AddFixed("small", 42, 3)
        .AddFixed("negative", -1500, 3)
        .AddFixed("below_one", -5, 3)
        .AddFixed("whole", 12, 0)
        .AddObject("in", inner)
        .Add("key \"q\"", "v");
    // The text is compared as a whole, so the members must come in the order they were added.
    EXPECT_EQ(object.Text(),
              R"({"pid":-7,"mono_s":5123.456789,"small":0.042,"negative":-1.500,)"
              R"("below_one":-0.005,"whole":12,"in":{"ax":"0E00"},"key \"q\"":"v"})");
    EXPECT_EQ(JsonObject().Text(), "{}");
    const std::uint8_t bytes[] = {0x00, 0x4F, 0xAB, 0xFF};
    EXPECT_EQ(HexBytes(bytes), "004FABFF");
}

TEST(TraceRecordsTest, TimeIsUtcToTheMillisecond) {
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    // 2025-01-31 09:30:12.345 UTC, and a moment before 1970.
    EXPECT_EQ(Iso8601Utc(system_clock::time_point(milliseconds(1738315812345))),
              "2025-01-31T09:30:12.345Z");
    // One millisecond before the epoch belongs to the second before it: the time has to be rounded
    // down, since rounding toward zero would give second 0 and -1 ms.
    EXPECT_EQ(Iso8601Utc(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
}

// A call's record carries the bytes its function said it moved, and no
// "bytes" when it moved none.
TEST(TraceRecordsTest, CallsCarryTheBytesTheyMoved) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> moved;
        const char* bytes;  // the record's "bytes", nullptr for none
    };
    const Row rows[] = {
        {"one character", {0x41}, "41"},
        {"a block", {'a', 0xFF, 0x00}, "61FF00"},
        {"nothing", {}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        wire::CallRequest request;
        request.program = "svc0e";
        // The same registers in all rows, so that the moved bytes alone decide whether "bytes"
        // appears.
        request.regs = {.ax = 0x0E00, .bx = 0x0020, .cx = 3, .dx = 1, .es = 0x1000};
        wire::CallReply reply{.regs = request.regs, .writes = {}};
        const std::string record =
            CallRecord({.program = request.program,
                        .pid = 4242,
                        .request = &request,
                        .reply = &reply,
                        .moved = row.moved,
                        .completed = StampOf(std::chrono::steady_clock::now()),
                        .waited = std::chrono::microseconds(1500)});
        if (row.bytes == nullptr) {
            // Searched with its quotes, so that the name is matched as a key.
            EXPECT_EQ(record.find("\"bytes\""), std::string::npos) << record;
        } else {
            // The closing quote is part of the search: a record with more bytes than expected
            // would not match.
            EXPECT_NE(record.find(std::string("\"bytes\":\"") + row.bytes + "\""),
                      std::string::npos)
                << record;
        }
    }
}

TEST(TraceRecordsTest, ACallRecordHoldsEverythingToReplayIt) {
    wire::CallRequest request;
    // Quotes in the program's name show that it goes through the string escaping: svc\"x\" in the
    // record.
    request.program = "svc\"x\"";
    // The record's "function" is the high byte of ax, 01, and its "port" is dx in decimal, 10 for
    // 0x000A. The other registers all differ, so two that were swapped would show.
    request.regs = {.ax = 0x0141,
                    .bx = 2,
                    .cx = 3,
                    .dx = 0x000A,
                    .si = 4,
                    .di = 5,
                    .bp = 6,
                    .ds = 7,
                    .es = 8,
                    .flags = 0x0202};
    wire::CallReply reply{.regs = request.regs, .writes = {}};
    // ax and flags differ from the request, so "in" and "out" cannot be mixed up unseen.
    reply.regs.ax = 0x6041;
    reply.regs.flags = 0x0242;
    const std::vector<std::uint8_t> sent = {0x41};
    // 77000001 microseconds, written as 77.000001: the last digit is lost if the time is cut to
    // milliseconds.
    const std::chrono::steady_clock::time_point mono(std::chrono::microseconds(77000001));
    const TraceStamp stamp{
        .wall = std::chrono::system_clock::time_point(std::chrono::milliseconds(1738315812345)),
        .mono = mono};
    // Pins the names, their order and the number formats together: registers as four hex digits,
    // the port in decimal, the wait in milliseconds with three decimals (250.000).
    EXPECT_EQ(CallRecord({.program = request.program,
                          .pid = 4242,
                          .request = &request,
                          .reply = &reply,
                          .moved = sent,
                          .completed = stamp,
                          .waited = std::chrono::milliseconds(250)}),
              R"({"time":"2025-01-31T09:30:12.345Z","mono_s":77.000001,"type":"call",)"
              R"("program":"svc\"x\"","pid":4242,"port":10,"function":"01","wait_ms":250.000,)"
              R"("in":{"ax":"0141","bx":"0002","cx":"0003","dx":"000A","si":"0004","di":"0005",)"
              R"("bp":"0006","ds":"0007","es":"0008","flags":"0202"},)"
              R"("out":{"ax":"6041","bx":"0002","cx":"0003","dx":"000A","si":"0004","di":"0005",)"
              R"("bp":"0006","ds":"0007","es":"0008","flags":"0242"},"bytes":"41"})");

    // The port is the event's own number here, not taken from a register, and the kind is written
    // as a name in lower case, flow_held.
    const LineEvent event{
        .time = mono, .port = 1, .kind = LineEventKind::FlowHeld, .detail = "XOFF"};
    EXPECT_EQ(EventRecord(event, stamp),
              R"({"time":"2025-01-31T09:30:12.345Z","mono_s":77.000001,"type":"event",)"
              R"("port":1,"event":"flow_held","detail":"XOFF"})");
    // An empty detail leaves the member out instead of writing an empty string.
    const LineEvent plain{.time = mono, .port = 0, .kind = LineEventKind::Overrun, .detail = {}};
    EXPECT_EQ(EventRecord(plain, stamp).find("detail"), std::string::npos);
}

}  // namespace
}  // namespace trace_records_test
}  // namespace portbios
