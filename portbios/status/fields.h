// The fields of a port's status, each described once: where it stands in
// the JSON of `portbiosd status --json`, under which key the monitor's feed
// carries it, how it reads back, and what it shows in the table's column.
// The table, the JSON and the feed's rows are all made from this list, so a
// field added here travels everywhere.
//
// A field's key in the feed is its JSON path: "line.rate", "port". Its value
// is a whole number, a flag or a text; the same value goes into the JSON
// and the feed (a parity is "even" in both). A field that is optional is left
// out of both while it has no value (a peer without a cable, a device of a
// port that is not bound). A derived field (the latched errors, read from the
// line status) is shown in the JSON and the table but not carried in the
// feed, which carries what it is derived from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "portbios/status/status.h"

namespace portbios {

enum class FieldType : std::uint8_t { Number, Flag, Text };

// A field's value; monostate while an optional field has none.
using FieldValue = std::variant<std::monostate, std::int64_t, bool, std::string>;

// The table's columns, in their order.
enum class Column : std::uint8_t {
    None,  // not shown in the table
    Port,
    Wiring,
    Client,  // shown only while some port has a client
    Health,
    Line,
    Signals,
    Flow,
    Hold,
    Receive,
    Transmit,
    Marks,
    Errors,
    Counters,
    Switches,
    Events,
    Timeout,
    Faults,
};

struct StatusField {
    std::string_view group;  // the JSON object that holds it; empty: the top level
    std::string_view key;    // its key in that object
    FieldType type = FieldType::Number;
    bool optional = false;
    FieldValue (*get)(const PortStatus&) = nullptr;
    // Takes a value read back; false when the field cannot hold it. Null for
    // a derived field.
    bool (*set)(PortStatus&, const FieldValue&) = nullptr;
    Column column = Column::None;
    // Its part of the column's text; empty: nothing to show.
    std::string (*cell)(const PortStatus&) = nullptr;

    // Its key in the feed: "group.key", or the key alone at the top level.
    std::string FeedKey() const;
};

// Every field, in the JSON's order; a group's fields stand together.
std::span<const StatusField> StatusFields();

}  // namespace portbios
