// The records of the daemon's trace, one JSON object per line:
//
//   {"time":"2025-01-31T09:30:12.345Z","mono_s":5123.456789,"type":"call",
//    "program":"svc0e","pid":4242,"port":0,"function":"0E","wait_ms":0,
//    "in":{"ax":"0E00",…},"out":{"ax":"0005",…},"bytes":"48656C6C6F"}
//   {"time":…,"mono_s":…,"type":"event","port":1,"event":"framing_error",
//    "detail":"…"}
//   {"time":…,"mono_s":…,"type":"start","pid":4200,"socket":"/run/…"}
//   {"time":…,"mono_s":…,"type":"dropped","count":12}
//
// "time" is the wall clock in UTC to the millisecond, "mono_s" the steady
// clock in seconds (to the microsecond): the one to order and subtract by.
// A call is written when it completes; "wait_ms" is how long it waited
// (0x02, 0x10), 0 for most. Registers are four hex digits, as the programs show
// them; "bytes", in hex, is what the call moved, as its function told it:
// the block it queued or read, the character it sent, took or looked at. A
// call that moved nothing has no "bytes".
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "portbios/serial/events.h"
#include "portbios/wire/protocol.h"

namespace portbios {

// One moment on both clocks.
struct TraceStamp {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point mono;
};

// The wall time that goes with a steady time, as the clocks stand now.
TraceStamp StampOf(std::chrono::steady_clock::time_point mono);

struct TracedCall {
    std::string_view program;  // as the request names it
    std::int64_t pid = 0;      // of the connection's peer
    const wire::CallRequest* request = nullptr;
    const wire::CallReply* reply = nullptr;
    std::span<const std::uint8_t> moved;  // what the call moved; empty for nothing
    TraceStamp completed;
    std::chrono::nanoseconds waited{0};
};

std::string CallRecord(const TracedCall& call);
std::string EventRecord(const LineEvent& event, const TraceStamp& stamp);
// The last of `count` events of one kind on one port that came within an
// interval and are written as one ("count": how many it stands for).
std::string EventRecord(const LineEvent& event, const TraceStamp& stamp, std::uint64_t count);
// The daemon starting ("start") or ending ("stop") a session on `socket`.
std::string SessionRecord(std::string_view type, std::int64_t pid, std::string_view socket,
                          const TraceStamp& stamp);
// `count` records that could not be written (the reader of the trace did
// not keep up) and were dropped before this one.
std::string DroppedRecord(std::uint64_t count, const TraceStamp& stamp);

}  // namespace portbios
