#include "portbios/status/status.h"

#include <algorithm>
#include <type_traits>

#include "portbios/base/json.h"
#include "portbios/status/fields.h"

namespace portbios {
namespace {

struct ColumnText {
    Column column;
    const char* heading;
    const char* separator;  // between the parts its fields show
    const char* none;       // when they show none
};

constexpr ColumnText kColumns[] = {
    {Column::Port, "PORT", "", ""},
    {Column::Wiring, "WIRING", "", ""},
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

std::vector<std::string> Row(const PortStatus& status) {
    std::vector<std::string> row;
    for (const ColumnText& column : kColumns) {
        std::string text;
        for (const StatusField& field : StatusFields()) {
            if (field.column != column.column || field.cell == nullptr) continue;
            const std::string part = field.cell(status);
            if (part.empty()) continue;
            if (!text.empty()) text += column.separator;
            text += part;
        }
        row.push_back(text.empty() ? column.none : text);
    }
    return row;
}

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

std::string StatusTable(const std::vector<PortStatus>& ports) {
    std::vector<std::vector<std::string>> rows(1);
    for (const ColumnText& column : kColumns) rows.front().emplace_back(column.heading);
    for (const PortStatus& port : ports) rows.push_back(Row(port));
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

// The fields in their order; a group's, together, as one nested object.
std::string StatusJson(const PortStatus& status) {
    JsonObject top;
    JsonObject group;
    std::string_view group_name;
    const auto close_group = [&] {
        if (!group_name.empty()) top.AddObject(group_name, group);
        group = JsonObject();
        group_name = {};
    };
    for (const StatusField& field : StatusFields()) {
        if (field.group != group_name) close_group();
        group_name = field.group;
        AddValue(group_name.empty() ? top : group, field.key, field.get(status));
    }
    close_group();
    return top.Text();
}

}  // namespace portbios
