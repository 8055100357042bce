/*
 * Makes the tables and one-line JSON objects for ports out of the one list of fields. For the
 * table, each column gathers the cells of the fields assigned to it, and the finished rows are
 * then padded to a common width. For the JSON, each field's value is read through its getter and
 * added under its key, nested by group. The views of what is served reuse that list for their
 * JSON, but their table names its columns itself, so a new served field must be added there by
 * hand.
 */
#include "portbios/status/status.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "portbios/base/json.h"
#include "portbios/base/printable_text.h"
#include "portbios/base/utc_time.h"
#include "portbios/status/fields.h"

namespace portbios {
namespace {

// How one column is headed, joined and filled when its fields have nothing to say.
struct ColumnText {
    Column column;
    const char* heading;
    const char* separator;  // between the parts its fields show
    const char* none;       // when they show none
    bool when_any = false;  // in the table only while some row shows something
};

// The order here is the order of the table, and a row's cells stand at the same index as their
// entry. A Column without an entry here is not shown, even if fields name it.
constexpr ColumnText kColumns[] = {
    {Column::Port, "PORT", "", ""},
    {Column::Wiring, "WIRING", "", ""},
    {Column::Client, "CLIENT", " ", "-", true},
    {Column::Health, "HEALTH", ", ", ""},
    {Column::Line, "LINE", "", ""},
    {Column::Signals, "SIGNALS", " ", "-"},
    {Column::Flow, "FLOW", " ", ""},
    {Column::Hold, "HOLD", ", ", "-"},
    {Column::Receive, "RX", "/", ""},
    {Column::Transmit, "TX", "/", ""},
    {Column::Marks, "MARKS", "/", ""},
    {Column::Errors, "ERRORS", ",", "-"},
    {Column::Counters, "COUNTERS", "/", ""},
    {Column::Switches, "SWITCHES", ", ", "-"},
    {Column::Events, "EVENTS", " ", ""},
    {Column::Timeout, "TIMEOUT", "", ""},
    {Column::Faults, "FAULTS", "", "-"},
};

// Goes through all fields once for each column, so the parts of a cell follow the order of
// StatusFields(). Two parts "3" and "4096" under RX become "3/4096".
std::vector<std::string> Row(const PortStatus& status) {
    std::vector<std::string> row;
    for (const ColumnText& column : kColumns) {
        std::string text;
        for (const StatusField& field : StatusFields()) {
            if (field.column != column.column || field.cell == nullptr) continue;
            const std::string part = field.cell(status);
            // Skipped before the separator is added, so an empty part leaves no stray ", " or "/"
            // behind.
            if (part.empty()) continue;
            if (!text.empty()) text += column.separator;
            text += part;
        }
        row.push_back(text.empty() ? column.none : text);
    }
    return row;
}

// A monostate matches none of the branches and adds nothing, which is how an optional field
// without a value stays out of the JSON.
void AddValue(JsonObject& object, std::string_view key, const FieldValue& value) {
    std::visit(
        [&object, key](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                object.AddNumber(key, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                object.AddBool(key, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                object.Add(key, v);
            }
        },
        value);
}

}  // namespace

// The first row sets the number of columns; cells beyond it in a longer row are appended without
// padding. Widths count bytes.
std::string Aligned(const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return {};
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line.append(row[i]);
            // The last cell gets no padding. In a column 6 wide, a cell of 2 is followed by 6 - 2
            // + 2 = 6 spaces, so the next one starts at offset 8.
            if (i + 1 < row.size() && i < widths.size()) {
                line.append(widths[i] - row[i].size() + 2, ' ');
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text.append(line).append("\n");
    }
    return text;
}

std::string StatusTable(const std::vector<PortStatus>& ports) {
    std::vector<std::vector<std::string>> rows(1);
    for (const ColumnText& column : kColumns) rows.front().emplace_back(column.heading);
    for (const PortStatus& port : ports) rows.push_back(Row(port));
    // A column shown only while some row has something for it goes when
    // none has.
    for (std::size_t i = std::size(kColumns); i-- > 0;) {
        // The index runs from the last column down, so an erase moves only columns already looked
        // at and i still fits both kColumns and the rows.
        if (!kColumns[i].when_any) continue;
        // Starts after the header, whose heading would always count as something shown. With no
        // ports the range is empty and the column goes.
        const bool any = std::any_of(rows.begin() + 1, rows.end(),
                                     [&](const auto& row) { return row[i] != kColumns[i].none; });
        if (any) continue;
        for (auto& row : rows) row.erase(row.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return Aligned(rows);
}

// The fields in their order; a group's, together, as one nested object.
std::string StatusJson(const PortStatus& status) {
    JsonObject top;
    JsonObject group;
    std::string_view group_name;
    // Does nothing to top while no group is open, so it can be called at any change of group.
    const auto close_group = [&] {
        // A group none of whose fields has a value (a port not served) is
        // left out.
        if (!group_name.empty() && !group.empty()) top.AddObject(group_name, group);
        group = JsonObject();
        group_name = {};
    };
    for (const StatusField& field : StatusFields()) {
        // A group ends when the next field names another one. If a group's fields did not stand
        // together, its key would be added to top twice.
        if (field.group != group_name) close_group();
        group_name = field.group;
        AddValue(group_name.empty() ? top : group, field.key, field.get(status));
    }
    // No further field follows to close the last group, so it is closed here.
    close_group();
    return top.Text();
}

std::string ServedTable(const std::vector<PortStatus>& ports, const std::vector<ServedEnd>& ends) {
    std::vector<std::vector<std::string>> rows = {
        {"PORT", "KIND", "AT", "LEADS TO", "CLIENT", "SINCE", "SETTINGS"}};
    const auto or_dash = [](const std::string& text) {
        return text.empty() ? std::string("-") : PrintableText(text);
    };
    const auto add = [&](std::string first, const PortStatus::Served& served) {
        // Without a client, the time and the settings show "-" whatever they hold; a since_ms of 0
        // would otherwise read as a moment in 1970.
        rows.push_back({std::move(first), or_dash(served.kind), or_dash(served.at),
                        or_dash(served.leads), or_dash(served.client),
                        served.client.empty() ? std::string("-")
                                              : Iso8601Utc(std::chrono::system_clock::time_point(
                                                    std::chrono::milliseconds(served.since_ms))),
                        served.client.empty() ? std::string("-") : or_dash(served.client_line)});
    };
    // An empty kind means not served, and such a port or end gets no row.
    for (const PortStatus& port : ports) {
        if (!port.served.kind.empty()) add(std::to_string(port.port), port.served);
    }
    for (const ServedEnd& end : ends) {
        if (end.served.kind.empty()) continue;
        std::string first = "pair:";
        first.append(PrintableText(end.pair)).append(" ").append(end.end);
        add(std::move(first), end.served);
    }
    return Aligned(rows);
}

namespace {

// The served group of the one table of fields, for what `served` holds.
JsonObject ServedObject(const PortStatus::Served& served) {
    // The getters take a whole PortStatus, so the served part is put into an otherwise default
    // one; the test of the group keeps its other fields out.
    PortStatus holder;
    holder.served = served;
    JsonObject object;
    for (const StatusField& field : StatusFields()) {
        if (field.group == "served") AddValue(object, field.key, field.get(holder));
    }
    return object;
}

}  // namespace

// The port number comes through the field list too, so its key and value match those in
// StatusJson.
std::string ServedJson(const PortStatus& port) {
    JsonObject top;
    for (const StatusField& field : StatusFields()) {
        if (field.key == "port" && field.group.empty()) AddValue(top, field.key, field.get(port));
    }
    top.AddObject("served", ServedObject(port.served));
    return top.Text();
}

// A pair's end is no port and has no entry in the field list for its name, so these two keys are
// written here.
std::string ServedJson(const ServedEnd& end) {
    JsonObject top;
    top.Add("pair", end.pair);
    top.Add("end", end.end);
    top.AddObject("served", ServedObject(end.served));
    return top.Text();
}

}  // namespace portbios
