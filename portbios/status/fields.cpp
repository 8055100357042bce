/*
 * Builds the one table that says how each field of a port's status is read, set and shown. An
 * entry's get turns a member into a FieldValue, or std::monostate when an optional field has
 * nothing to tell; its set does the reverse and answers false to a value of the wrong type or
 * range; its cell, where there is one, words the field for a column. Plain and OptionalText make
 * entries for members held as shown, and the functions after them those that need converting or
 * checking. MakeFields lists them all, and feed.cpp walks that list both to write and to read a
 * row, so an entry's get and set must agree.
 */
#include "portbios/status/fields.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "portbios/base/printable_text.h"
#include "portbios/base/utc_time.h"
#include "portbios/serial/register_bits.h"

namespace portbios {
namespace {

// --- Values ---

template <typename T>
bool TakeNumber(const FieldValue& value, T& into) {
    // Numbers travel as std::int64_t whatever the member's width. A value the member cannot hold
    // is refused and the member left alone: 300 or -1 for a std::uint8_t returns false instead of
    // wrapping.
    const auto* number = std::get_if<std::int64_t>(&value);
    if (number == nullptr || !std::in_range<T>(*number)) return false;
    into = static_cast<T>(*number);
    return true;
}

// A member reached through `Path`, one pointer to member a level (a fold:
// status.*first.*second).
template <auto... Path, typename Status>
auto& At(Status& status) {
    // At<&S::outputs, &ModemOutputs::dtr>(s) expands to s.outputs.dtr. The result is a reference,
    // const when the status is, so the same path serves both get and set.
    return (status.*....*Path);
}

// A field held as it is shown: a number, a flag or a text.
template <auto... Path>
FieldValue PlainGet(const PortStatus& s) {
    const auto& member = At<Path...>(s);
    using T = std::remove_cvref_t<decltype(member)>;
    // The branches must be if constexpr: the member has one fixed type in each instantiation, and
    // the cast to a number would not compile for a text.
    if constexpr (std::is_same_v<T, bool>) {
        return member;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return member;
    } else {
        return static_cast<std::int64_t>(member);
    }
}

template <auto... Path>
bool PlainSet(PortStatus& s, const FieldValue& value) {
    // A value of another alternative than the member's type changes nothing and returns false.
    auto& member = At<Path...>(s);
    using T = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<T, bool>) {
        const auto* flag = std::get_if<bool>(&value);
        if (flag != nullptr) member = *flag;
        return flag != nullptr;
    } else if constexpr (std::is_same_v<T, std::string>) {
        const auto* text = std::get_if<std::string>(&value);
        if (text != nullptr) member = *text;
        return text != nullptr;
    } else {
        return TakeNumber(value, member);
    }
}

// DecodeRow chooses by this type how to parse the word, and PlainSet then expects that very
// alternative. The two must sort types alike, or a field would be written and never read back.
template <typename T>
constexpr FieldType TypeOf() {
    if constexpr (std::is_same_v<T, bool>) {
        return FieldType::Flag;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return FieldType::Text;
    } else {
        return FieldType::Number;
    }
}

// Makes a required field: DecodeRow refuses a row without it. The type follows from the member at
// the end of the path, so changing a member from a number to a text changes the feed with no edit
// here.
template <auto... Path>
StatusField Plain(std::string_view group, std::string_view key, Column column = Column::None,
                  std::string (*cell)(const PortStatus&) = nullptr) {
    using T = std::remove_cvref_t<decltype(At<Path...>(std::declval<PortStatus&>()))>;
    return {.group = group,
            .key = key,
            .type = TypeOf<T>(),
            .optional = false,
            .get = &PlainGet<Path...>,
            .set = &PlainSet<Path...>,
            .column = column,
            .cell = cell};
}

// The pointer leads into the given value and is good only while that value lives; null means it
// holds no text.
const std::string* TextOf(const FieldValue& value) {
    return std::get_if<std::string>(&value);
}

// A text that is left out of the JSON and the feed while it is empty.
template <auto... Path>
StatusField OptionalText(std::string_view group, std::string_view key, Column column = Column::None,
                         std::string (*cell)(const PortStatus&) = nullptr) {
    return {.group = group,
            .key = key,
            .type = FieldType::Text,
            .optional = true,
            .get = [](const PortStatus& s) -> FieldValue {
                const std::string& text = At<Path...>(s);
                // The monostate keeps the key off the feed line, and reading a line without the
                // key leaves the member empty, so an empty text survives the round trip.
                if (text.empty()) return std::monostate{};
                return text;
            },
            .set =
                [](PortStatus& s, const FieldValue& v) {
                    const std::string* text = TextOf(v);
                    if (text != nullptr) At<Path...>(s) = *text;
                    return text != nullptr;
                },
            .column = column,
            .cell = cell};
}

// --- Names ---

struct BitName {
    // A mask rather than a bit number; it may be 0 or cover several bits, as the software flow
    // names show.
    std::uint8_t bit;
    const char* name;
};

constexpr BitName kSoftwareFlowNames[] = {{0, "none"},
                                          {software_flow::kTransmit, "transmit"},
                                          {software_flow::kReceive, "receive"},
                                          {software_flow::kAll, "both"}};

std::string SoftwareFlowName(std::uint8_t bits) {
    for (const BitName& name : kSoftwareFlowNames) {
        // Compares the whole masked value, not single bits, so that "none" (0) and "both" can be
        // entries of their own. Bits outside kAll are ignored.
        if (name.bit == (bits & software_flow::kAll)) return name.name;
    }
    return "none";
}

// The lines joined by '+' as the configuration names them: "rts+cts".
constexpr BitName kHardwareFlowNames[] = {{hardware_flow::kReceiveDtr, "dtr"},
                                          {hardware_flow::kReceiveRts, "rts"},
                                          {hardware_flow::kTransmitCts, "cts"},
                                          {hardware_flow::kTransmitDsr, "dsr"},
                                          {hardware_flow::kTransmitDcd, "dcd"}};

// The words follow the order of the table, not that of any text the bits were set from: bits read
// from "cts+rts" are written as "rts+cts".
std::string HardwareFlowName(std::uint8_t bits) {
    std::string text;
    for (const BitName& name : kHardwareFlowNames) {
        if ((bits & name.bit) == 0) continue;
        if (!text.empty()) text += '+';
        text += name.name;
    }
    return text.empty() ? "none" : text;
}

// Reverses HardwareFlowName. Words may come in any order, and a repeated one only sets its bit
// again; an unknown or empty word refuses the whole text. "none" counts only when it stands alone.
std::optional<std::uint8_t> HardwareFlowBits(std::string_view text) {
    if (text == "none") return 0;
    std::uint8_t bits = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('+'), text.size());
        const std::string_view word = text.substr(0, end);
        const auto* found =
            std::find_if(std::begin(kHardwareFlowNames), std::end(kHardwareFlowNames),
                         [word](const BitName& name) { return word == name.name; });
        if (found == std::end(kHardwareFlowNames)) return std::nullopt;
        bits |= found->bit;
        // Drops the word and the '+' after it, but no more than is left. For "rts+cts" the first
        // pass removes 4 characters; in the second, end is 3 and only the 3 that remain are
        // removed.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return bits;
}

std::string Hex4(std::int64_t value) {
    char text[8];
    // The mask keeps the result to four digits whatever the value, so it fits the buffer: 0x12345
    // is shown as 2345.
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value & 0xFFFF));
    return text;
}

// --- The fields that are not held as shown ---

StatusField Peer() {
    return {.group = "",
            .key = "peer",
            .type = FieldType::Number,
            .optional = true,
            .get = [](const PortStatus& s) -> FieldValue {
                // Absence is told by the optional itself and not by a special number, so port 0
                // can be a peer like another.
                if (!s.peer) return std::monostate{};
                return std::int64_t{*s.peer};
            },
            .set =
                [](PortStatus& s, const FieldValue& v) {
                    std::uint16_t peer = 0;
                    // Parsed into a local first, so that a refused number does not leave the
                    // status with a peer it did not have.
                    if (!TakeNumber(v, peer)) return false;
                    s.peer = peer;
                    return true;
                }};
}

// Shown only once something was dropped.
StatusField DroppedBytes() {
    return {
        .group = "",
        .key = "dropped_bytes",
        .type = FieldType::Number,
        .optional = true,
        .get = [](const PortStatus& s) -> FieldValue {
            if (s.dropped_bytes == 0) return std::monostate{};
            // The count is unsigned but a FieldValue number is signed: above 9223372036854775807
            // the feed carries that largest number, where a plain cast would turn negative. The
            // cell prints the count itself.
            constexpr auto kLargest =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            return static_cast<std::int64_t>(std::min(s.dropped_bytes, kLargest));
        },
        .set = [](PortStatus& s, const FieldValue& v) { return TakeNumber(v, s.dropped_bytes); },
        .column = Column::Health,
        .cell = [](const PortStatus& s) -> std::string {
            if (s.dropped_bytes == 0) return {};
            return std::to_string(s.dropped_bytes) + " dropped";
        }};
}

StatusField Device() {
    // Has no cell of its own; the device's name appears in the wiring cell when the port is bound.
    return {.group = "",
            .key = "device",
            .type = FieldType::Text,
            .optional = true,
            .get = [](const PortStatus& s) -> FieldValue {
                if (s.device.empty()) return std::monostate{};
                return s.device;
            },
            .set =
                [](PortStatus& s, const FieldValue& v) {
                    const std::string* text = TextOf(v);
                    if (text != nullptr) s.device = *text;
                    return text != nullptr;
                }};
}

StatusField Rate() {
    return {
        .group = "line",
        .key = "rate",
        .type = FieldType::Number,
        .optional = false,
        .get = [](const PortStatus& s) -> FieldValue { return std::int64_t{s.line.rate_baud()}; },
        .set =
            [](PortStatus& s, const FieldValue& v) {
                std::uint32_t rate = 0;
                if (!TakeNumber(v, rate)) return false;
                // The status holds an index into kRatesBaud, not the rate, so only a rate listed
                // there can be set. The feed carries the rate itself and does not depend on the
                // order of that list.
                const auto* found = std::find(kRatesBaud.begin(), kRatesBaud.end(), rate);
                if (found == kRatesBaud.end()) return false;
                s.line.rate_index = static_cast<std::uint8_t>(found - kRatesBaud.begin());
                return true;
            },
        .column = Column::Line,
        .cell = [](const PortStatus& s) { return SettingsText(s.line); }};
}

StatusField DataBits() {
    return {.group = "line",
            .key = "data_bits",
            .type = FieldType::Number,
            .optional = false,
            .get = [](const PortStatus& s) -> FieldValue { return std::int64_t{s.line.data_bits}; },
            .set =
                [](PortStatus& s, const FieldValue& v) {
                    // The number is stored before its range is tested, so after a refused 9 the
                    // status holds 9. A caller must drop the status when set returns false, as
                    // DecodeRow does.
                    return TakeNumber(v, s.line.data_bits) && s.line.data_bits >= 5 &&
                           s.line.data_bits <= 8;
                }};
}

StatusField ParityField() {
    return {.group = "line",
            .key = "parity",
            .type = FieldType::Text,
            .optional = false,
            .get = [](const PortStatus& s) -> FieldValue { return ParityName(s.line.parity); },
            .set =
                [](PortStatus& s, const FieldValue& v) {
                    const std::string* text = TextOf(v);
                    if (text == nullptr) return false;
                    // The name is looked up by ParityNamed, and one it does not know refuses the
                    // field and leaves the parity as it was.
                    const std::optional<Parity> parity = ParityNamed(*text);
                    if (!parity) return false;
                    s.line.parity = *parity;
                    return true;
                }};
}

StatusField StopBitsField() {
    return {.group = "line",
            .key = "stop_bits",
            .type = FieldType::Number,
            .optional = false,
            .get = [](const PortStatus& s) -> FieldValue {
                return std::int64_t{s.line.stop_bits == StopBits::Two ? 2 : 1};
            },
            .set =
                [](PortStatus& s, const FieldValue& v) {
                    int stop = 0;
                    // Takes 1 and 2 only; any other number is refused before the setting is
                    // touched.
                    if (!TakeNumber(v, stop) || (stop != 1 && stop != 2)) return false;
                    s.line.stop_bits = stop == 2 ? StopBits::Two : StopBits::One;
                    return true;
                }};
}

StatusField SoftwareFlow() {
    return {
        .group = "flow",
        .key = "software",
        .type = FieldType::Text,
        .optional = false,
        .get = [](const PortStatus& s) -> FieldValue { return SoftwareFlowName(s.flow.software); },
        .set =
            [](PortStatus& s, const FieldValue& v) {
                const std::string* text = TextOf(v);
                if (text == nullptr) return false;
                // Searches the table SoftwareFlowName writes from, so a name added there is at
                // once both written and read. The match is exact, case included.
                for (const BitName& name : kSoftwareFlowNames) {
                    if (*text == name.name) {
                        s.flow.software = name.bit;
                        return true;
                    }
                }
                return false;
            },
        .column = Column::Flow,
        .cell = [](const PortStatus& s) { return "sw " + SoftwareFlowName(s.flow.software); }};
}

StatusField HardwareFlow() {
    return {
        .group = "flow",
        .key = "hardware",
        .type = FieldType::Text,
        .optional = false,
        .get = [](const PortStatus& s) -> FieldValue { return HardwareFlowName(s.flow.hardware); },
        .set =
            [](PortStatus& s, const FieldValue& v) {
                const std::string* text = TextOf(v);
                // A value that is no text and a text with an unknown word both end as nullopt, and
                // the flow bits then stay as they were.
                const std::optional<std::uint8_t> bits =
                    text != nullptr ? HardwareFlowBits(*text) : std::nullopt;
                if (bits) s.flow.hardware = *bits;
                return bits.has_value();
            },
        .column = Column::Flow,
        .cell = [](const PortStatus& s) { return "hw " + HardwareFlowName(s.flow.hardware); }};
}

// The latched errors as the table names them.
constexpr BitName kErrorNames[] = {{line_status::kOverrun, "overrun"},
                                   {line_status::kParityError, "parity"},
                                   {line_status::kFramingError, "framing"},
                                   {line_status::kBreakReceived, "break"}};

// One latched error, as the line status tells it.
template <std::uint8_t Bit>
StatusField Error(std::string_view key) {
    return {.group = "errors",
            .key = key,
            .type = FieldType::Flag,
            .optional = false,
            .get = [](const PortStatus& s) -> FieldValue { return (s.line_status & Bit) != 0; },
            .set = nullptr,
            .column = Column::Errors,
            .cell = [](const PortStatus& s) -> std::string {
                // An error that is not latched gives an empty cell.
                if ((s.line_status & Bit) == 0) return {};
                const auto* found =
                    std::find_if(std::begin(kErrorNames), std::end(kErrorNames),
                                 [](const BitName& name) { return name.bit == Bit; });
                return found != std::end(kErrorNames) ? found->name : "";
            }};
}

// "ber=0.0001 seed=7: ber 12, drop 3": the faults a line is given and those
// injected so far; nothing for a clean line.
std::string FaultsCell(const PortStatus& s) {
    // The given faults decide: without an impairment the cell is empty, whatever the counts say.
    if (s.impairment.empty()) return {};
    std::string text = s.impairment + ":";
    bool any = false;
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        if (s.faults[k] == 0) continue;
        // The first count follows the colon after a space, later ones after a comma. With faults
        // given but none injected yet, the cell ends in ": none yet".
        text += any ? ", " : " ";
        // The cast needs the kinds to be numbered from 0 to kFaultKindCount - 1 in the order of
        // s.faults.
        text += FaultKindName(static_cast<FaultKind>(k));
        text += ' ';
        text += std::to_string(s.faults[k]);
        any = true;
    }
    if (!any) text += " none yet";
    return text;
}

// How many faults of one kind were injected, under the kind's word.
template <FaultKind Kind>
StatusField FaultField() {
    // A compile-time constant, so the lambdas below can use it without capturing it.
    constexpr auto kIndex = static_cast<std::size_t>(Kind);
    return {
        .group = "faults",
        .key = FaultKindName(Kind),
        .type = FieldType::Number,
        .optional = false,
        .get = [](const PortStatus& s) -> FieldValue {
            return static_cast<std::int64_t>(s.faults[kIndex]);
        },
        .set = [](PortStatus& s, const FieldValue& v) { return TakeNumber(v, s.faults[kIndex]); },
        .column = Column::None,
        .cell = nullptr};
}

template <Counter Which>
StatusField CounterField(std::string_view key) {
    // The enumerator's value is the place in s.counters, and the key is given apart from it, so a
    // caller must pair the two correctly; nothing here would notice a mix-up.
    constexpr auto kIndex = static_cast<std::size_t>(Which);
    return {
        .group = "counters",
        .key = key,
        .type = FieldType::Number,
        .optional = false,
        .get = [](const PortStatus& s) -> FieldValue { return std::int64_t{s.counters[kIndex]}; },
        .set = [](PortStatus& s, const FieldValue& v) { return TakeNumber(v, s.counters[kIndex]); },
        .column = Column::Counters,
        .cell = [](const PortStatus& s) { return std::to_string(s.counters[kIndex]); }};
}

StatusField ReceiveTimeout() {
    return {.group = "",
            .key = "receive_timeout_ms",
            .type = FieldType::Number,
            .optional = false,
            .get = [](const PortStatus& s) -> FieldValue {
                // Held in units of 10 ms but carried in milliseconds: 25 goes out as 250. Widening
                // comes before the multiplication, so the product cannot overflow the small member
                // type.
                return std::int64_t{s.receive_timeout_10ms} * 10;
            },
            .set =
                [](PortStatus& s, const FieldValue& v) {
                    std::uint16_t ms = 0;
                    // Accepts only what the one-byte unit count can hold exactly: 250 becomes 25,
                    // 255 is refused as no multiple of 10, 2550 is the largest, and 2560 is
                    // refused because 256 passes 0xFF.
                    if (!TakeNumber(v, ms) || ms % 10 != 0 || ms / 10 > 0xFF) return false;
                    s.receive_timeout_10ms = static_cast<std::uint8_t>(ms / 10);
                    return true;
                },
            .column = Column::Timeout,
            .cell =
                [](const PortStatus& s) {
                    return std::to_string(s.receive_timeout_10ms * 10) + " ms";
                }};
}

// Since when the client is on the port: shown, and carried, only while one
// is.
StatusField ClientSince() {
    return {
        .group = "served",
        .key = "since_ms",
        .type = FieldType::Number,
        .optional = true,
        .get = [](const PortStatus& s) -> FieldValue {
            // Depends on another member: without a client the time is left out even if since_ms
            // still holds an old value.
            if (s.served.client.empty()) return std::monostate{};
            return s.served.since_ms;
        },
        .set = [](PortStatus& s, const FieldValue& v) { return TakeNumber(v, s.served.since_ms); },
        .column = Column::Client,
        .cell = [](const PortStatus& s) -> std::string {
            if (s.served.client.empty()) return {};
            // The milliseconds count from the system clock's epoch, the Unix one, and convert to
            // its finer time_point without loss.
            return "since " + Iso8601Utc(std::chrono::system_clock::time_point(
                                  std::chrono::milliseconds(s.served.since_ms)));
        }};
}

// to_string promotes a one-byte member to int, so 7 is shown as "7" and not as the character with
// that code. As a template it gives a plain function pointer for each path.
template <auto... Path>
std::string NumberCell(const PortStatus& s) {
    return std::to_string(At<Path...>(s));
}

// The order of the list is the order of the words on a row's line, though reading goes by key. A
// field added through Plain is required, so a monitor that has it refuses rows from a daemon that
// lacks it; an optional field avoids that. A new fault kind or counter needs its own line here, or
// its count stays at the default on the reading side.
std::vector<StatusField> MakeFields() {
    using S = PortStatus;
    return {
        Plain<&S::port>("", "port", Column::Port, &NumberCell<&S::port>),
        Plain<&S::wiring>("", "wiring", Column::Wiring,
                          [](const S& s) -> std::string {
                              // A cable without a peer falls through to the last return and shows
                              // the bare word "cable".
                              if (s.wiring == "cable" && s.peer) {
                                  return "cable to " + std::to_string(*s.peer);
                              }
                              if (s.wiring == "loopback") return "loopback plug";
                              if (s.wiring == "bound") return PrintableText(s.device);
                              // Shows what serves the port and where, from the two optional texts
                              // kind and at, in place of the word "served".
                              if (s.wiring == "served") {
                                  return PrintableText(s.served.kind + " " + s.served.at);
                              }
                              // Any other wiring is shown under its own name, so a new kind needs
                              // no change here unless it has more to tell.
                              return s.wiring;
                          }),
        Peer(),
        Device(),
        Plain<&S::fault>("", "fault", Column::Health,
                         [](const S& s) -> std::string {
                             // Always gives some text, "ok" when there is no fault; the cell of
                             // dropped_bytes, in the same column, is empty until something is
                             // dropped.
                             return s.fault.empty() ? "ok" : PrintableText(s.fault);
                         }),
        DroppedBytes(),
        Rate(),
        DataBits(),
        ParityField(),
        StopBitsField(),
        Plain<&S::outputs, &ModemOutputs::dtr>(
            "signals", "dtr", Column::Signals,
            [](const S& s) -> std::string { return s.outputs.dtr ? "DTR" : ""; }),
        Plain<&S::outputs, &ModemOutputs::rts>(
            "signals", "rts", Column::Signals,
            [](const S& s) -> std::string { return s.outputs.rts ? "RTS" : ""; }),
        Plain<&S::inputs, &ModemInputs::cts>(
            "signals", "cts", Column::Signals,
            [](const S& s) -> std::string { return s.inputs.cts ? "CTS" : ""; }),
        Plain<&S::inputs, &ModemInputs::dsr>(
            "signals", "dsr", Column::Signals,
            [](const S& s) -> std::string { return s.inputs.dsr ? "DSR" : ""; }),
        Plain<&S::inputs, &ModemInputs::dcd>(
            "signals", "dcd", Column::Signals,
            [](const S& s) -> std::string { return s.inputs.dcd ? "DCD" : ""; }),
        Plain<&S::inputs, &ModemInputs::ri>(
            "signals", "ri", Column::Signals,
            [](const S& s) -> std::string { return s.inputs.ri ? "RI" : ""; }),
        SoftwareFlow(),
        HardwareFlow(),
        Plain<&S::flow, &FlowControl::xon>("flow", "xon"),
        Plain<&S::flow, &FlowControl::xoff>("flow", "xoff"),
        Plain<&S::transmit_held_by>("flow", "transmit_held_by", Column::Hold,
                                    [](const S& s) -> std::string {
                                        // Empty means that nothing holds the transmitter, so there
                                        // is nothing to show.
                                        if (s.transmit_held_by.empty()) return {};
                                        return "tx by " + s.transmit_held_by;
                                    }),
        Plain<&S::holding_peer_off>(
            "flow", "holding_peer_off", Column::Hold,
            [](const S& s) -> std::string { return s.holding_peer_off ? "peer held off" : ""; }),
        Plain<&S::receive_count>("receive", "count", Column::Receive,
                                 &NumberCell<&S::receive_count>),
        Plain<&S::receive_capacity>("receive", "capacity", Column::Receive,
                                    &NumberCell<&S::receive_capacity>),
        Plain<&S::transmit_count>("transmit", "count", Column::Transmit,
                                  &NumberCell<&S::transmit_count>),
        Plain<&S::transmit_capacity>("transmit", "capacity", Column::Transmit,
                                     &NumberCell<&S::transmit_capacity>),
        Plain<&S::marks, &WaterMarks::transmit_low>(
            "marks", "transmit_low", Column::Marks,
            &NumberCell<&S::marks, &WaterMarks::transmit_low>),
        Plain<&S::marks, &WaterMarks::receive_low>(
            "marks", "receive_low", Column::Marks,
            &NumberCell<&S::marks, &WaterMarks::receive_low>),
        Plain<&S::marks, &WaterMarks::receive_high>(
            "marks", "receive_high", Column::Marks,
            &NumberCell<&S::marks, &WaterMarks::receive_high>),
        Error<line_status::kOverrun>("overrun"),
        Error<line_status::kParityError>("parity"),
        Error<line_status::kFramingError>("framing"),
        Error<line_status::kBreakReceived>("break"),
        Plain<&S::line_status>("", "line_status"),
        Plain<&S::modem_status>("", "modem_status"),
        CounterField<Counter::Received>("received"),
        CounterField<Counter::Sent>("sent"),
        CounterField<Counter::Overruns>("overruns"),
        CounterField<Counter::ParityErrors>("parity_errors"),
        CounterField<Counter::FramingErrors>("framing_errors"),
        CounterField<Counter::BreaksReceived>("breaks_received"),
        CounterField<Counter::ReceiveOverflows>("receive_overflows"),
        CounterField<Counter::ModemChanges>("modem_changes"),
        Plain<&S::loopback>("", "loopback", Column::Switches,
                            [](const S& s) -> std::string { return s.loopback ? "loopback" : ""; }),
        Plain<&S::transmit_paused>(
            "", "transmit_paused", Column::Switches,
            [](const S& s) -> std::string { return s.transmit_paused ? "tx paused" : ""; }),
        Plain<&S::receive_paused>(
            "", "receive_paused", Column::Switches,
            [](const S& s) -> std::string { return s.receive_paused ? "rx paused" : ""; }),
        Plain<&S::break_active>(
            "", "break", Column::Switches,
            [](const S& s) -> std::string { return s.break_active ? "break" : ""; }),
        Plain<&S::event_mask>("", "event_mask", Column::Events,
                              [](const S& s) { return Hex4(s.event_mask); }),
        Plain<&S::event_reporting>(
            "", "event_reporting", Column::Events,
            [](const S& s) -> std::string { return s.event_reporting ? "on" : "off"; }),
        Plain<&S::event_word>("", "event_word", Column::Events,
                              [](const S& s) { return Hex4(s.event_word); }),
        ReceiveTimeout(),
        Plain<&S::impairment>("", "impairment", Column::Faults, &FaultsCell),
        FaultField<FaultKind::Ber>(),
        FaultField<FaultKind::Drop>(),
        FaultField<FaultKind::Double>(),
        FaultField<FaultKind::Noise>(),
        FaultField<FaultKind::Break>(),
        FaultField<FaultKind::Glitch>(),
        FaultField<FaultKind::Unplug>(),
        FaultField<FaultKind::Skew>(),
        FaultField<FaultKind::Delay>(),
        OptionalText<&S::served, &S::Served::kind>("served", "kind"),
        OptionalText<&S::served, &S::Served::at>("served", "at"),
        OptionalText<&S::served, &S::Served::leads>("served", "leads"),
        OptionalText<&S::served, &S::Served::client>(
            "served", "client", Column::Client,
            [](const S& s) { return PrintableText(s.served.client); }),
        ClientSince(),
        OptionalText<&S::served, &S::Served::client_line>(
            "served", "client_line", Column::Client,
            [](const S& s) { return PrintableText(s.served.client_line); }),
    };
}

}  // namespace

// Gives "line.rate" for group "line" and key "rate", and the bare "port" for a field without a
// group. Line::Key in feed.cpp joins the two by itself while writing, so a change of the separator
// must be made in both places.
std::string StatusField::FeedKey() const {
    if (group.empty()) return std::string(key);
    std::string text;
    text.reserve(group.size() + 1 + key.size());
    text.append(group).append(1, '.').append(key);
    return text;
}

std::span<const StatusField> StatusFields() {
    // Built on the first call, which C++ guarantees to happen once even when threads race for it,
    // and not changed afterwards. The returned span therefore stays good until the program exits,
    // and callers need no lock to walk it.
    static const std::vector<StatusField> kFields = MakeFields();
    return kFields;
}

std::string SettingsText(const LineSettings& line) {
    // The parity's number picks its letter: 0 is N, 1 is O, 2 is E. The enumerators must keep that
    // order and have no fourth value, which would select the string's terminator. With 9600 baud,
    // 7 data bits, parity 2 and one stop bit the text is "9600 7E1".
    return std::to_string(line.rate_baud()) + " " + std::to_string(line.data_bits) +
           "NOE"[static_cast<int>(line.parity)] + (line.stop_bits == StopBits::Two ? "2" : "1");
}

}  // namespace portbios
