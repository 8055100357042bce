/*
 * Turns calls, events and session marks into the text of one JSON object each. Stamped begins
 * every record with its two clocks and its type; the public functions then add their own fields
 * and return the text. No state is kept between records, and nothing is written out here. The
 * caller supplies the stamp, which StampOf can derive from a steady time alone.
 */
#include "portbios/trace/records.h"

#include <cstdio>
#include <optional>

#include "portbios/base/json.h"
#include "portbios/base/utc_time.h"

namespace portbios {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

std::uint8_t High(std::uint16_t word) {
    return static_cast<std::uint8_t>(word >> 8);
}
std::uint8_t Low(std::uint16_t word) {
    return static_cast<std::uint8_t>(word & 0xFF);
}

std::string Hex4(std::uint16_t word) {
    // High byte first, so that the digits read as the number does: 0x0E05 gives 0E05.
    const std::uint8_t bytes[] = {High(word), Low(word)};
    return HexBytes(bytes);
}

JsonObject Registers(const wire::CpuRegisters& regs) {
    JsonObject object;
    object.Add("ax", Hex4(regs.ax))
        .Add("bx", Hex4(regs.bx))
        .Add("cx", Hex4(regs.cx))
        .Add("dx", Hex4(regs.dx))
        .Add("si", Hex4(regs.si))
        .Add("di", Hex4(regs.di))
        .Add("bp", Hex4(regs.bp))
        .Add("ds", Hex4(regs.ds))
        .Add("es", Hex4(regs.es))
        .Add("flags", Hex4(regs.flags));
    return object;
}

JsonObject Stamped(const TraceStamp& stamp, std::string_view type) {
    JsonObject object;
    // The steady time is counted in microseconds and given six decimals: a count of 5123456789
    // stands for 5123.456789 seconds.
    object.Add("time", Iso8601Utc(stamp.wall))
        .AddFixed("mono_s", duration_cast<microseconds>(stamp.mono.time_since_epoch()).count(), 6)
        .Add("type", type);
    return object;
}

// A port's number, or a pair's name and the end it happened at.
JsonObject& AddWhere(JsonObject& record, const LineEvent& event) {
    // An empty pair name marks an event on a numbered port. A pair's event with '\0' as its end
    // gets no "end" field.
    if (event.pair.empty()) return record.AddNumber("port", event.port);
    record.Add("pair", event.pair);
    if (event.end != '\0') record.Add("end", std::string(1, event.end));
    return record;
}

}  // namespace

TraceStamp StampOf(std::chrono::steady_clock::time_point mono) {
    // How long ago `mono` was, to be taken off the wall clock: a moment 2 s back gets the present
    // wall time less 2 s. If the wall clock was set in between, the result follows the clock as it
    // stands at this call.
    const auto since = std::chrono::steady_clock::now() - mono;
    return {.wall = std::chrono::system_clock::now() -
                    duration_cast<std::chrono::system_clock::duration>(since),
            .mono = mono};
}

std::string CallRecord(const TracedCall& call) {
    JsonObject record = Stamped(call.completed, "call");
    // `request` and `reply` are both followed from here on, so the caller must have set them;
    // TracedCall starts them as nullptr. Port and function come from the request, as the reply's
    // registers may hold results instead. The function is the high byte of AX: 0x0E00 gives 0E.
    record.Add("program", call.program)
        .AddNumber("pid", call.pid)
        .AddNumber("port", call.request->regs.dx)
        .Add("function", HexBytes(std::vector<std::uint8_t>{High(call.request->regs.ax)}))
        .AddFixed("wait_ms", duration_cast<microseconds>(call.waited).count(), 3)
        .AddObject("in", Registers(call.request->regs))
        .AddObject("out", Registers(call.reply->regs));
    if (!call.moved.empty()) record.Add("bytes", HexBytes(call.moved));
    return record.Text();
}

std::string EventRecord(const LineEvent& event, const TraceStamp& stamp) {
    JsonObject record = Stamped(stamp, "event");
    AddWhere(record, event).Add("event", LineEventName(event.kind));
    if (!event.detail.empty()) record.Add("detail", event.detail);
    return record.Text();
}

std::string EventRecord(const LineEvent& event, const TraceStamp& stamp, std::uint64_t count) {
    JsonObject record = Stamped(stamp, "event");
    AddWhere(record, event).Add("event", LineEventName(event.kind));
    if (!event.detail.empty()) record.Add("detail", event.detail);
    record.AddNumber("count", static_cast<std::int64_t>(count));
    return record.Text();
}

std::string SessionRecord(std::string_view type, std::int64_t pid, std::string_view socket,
                          const TraceStamp& stamp) {
    // The caller's word becomes the record's type as it is, so it alone tells a start from a stop.
    JsonObject record = Stamped(stamp, type);
    record.AddNumber("pid", pid).Add("socket", socket);
    return record.Text();
}

std::string DroppedRecord(std::uint64_t count, const TraceStamp& stamp) {
    JsonObject record = Stamped(stamp, "dropped");
    record.AddNumber("count", static_cast<std::int64_t>(count));
    return record.Text();
}

}  // namespace portbios
