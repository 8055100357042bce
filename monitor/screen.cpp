#include "monitor/screen.h"

#include <algorithm>
#include <cctype>

#include "monitor/plain.h"
#include "portbios/base/printable_text.h"

namespace portbios::monitor {
namespace {

class Line {
public:
    explicit Line(int width) : width_(width) {}
    void Put(std::string_view text, Attr attr = Attr::Normal) {
        for (char c : text) PutGlyph(std::string(1, c), attr);
    }
    void PutGlyph(std::string glyph, Attr attr) {
        if (static_cast<int>(cells_.size()) >= width_) return;
        cells_.push_back({.glyph = std::move(glyph), .attr = attr});
    }
    // Pads (or cuts) to `column`.
    void To(int column) {
        while (static_cast<int>(cells_.size()) < std::min(column, width_))
            PutGlyph(" ", Attr::Normal);
    }
    std::vector<Cell> Take() {
        To(width_);
        return std::move(cells_);
    }
    std::vector<Cell>& cells() { return cells_; }

private:
    int width_ = 0;
    std::vector<Cell> cells_;
};

// Splits UTF-8 text into one glyph per column (the glyphs are one column each).
std::vector<std::string> Glyphs(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - i);
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

void Lamp(Line& line, const char* name, bool lit) {
    std::string text = name;
    for (char& c : text) {
        c = static_cast<char>(lit ? std::toupper(static_cast<unsigned char>(c))
                                  : std::tolower(static_cast<unsigned char>(c)));
    }
    line.Put(text, lit ? Attr::Lit : Attr::Dark);
    line.Put(" ");
}

void Bar(Line& line, std::size_t count, std::size_t capacity, int cells) {
    const std::size_t filled =
        capacity == 0 ? 0
                      : std::min<std::size_t>(
                            static_cast<std::size_t>(cells),
                            (count * static_cast<std::size_t>(cells) + capacity - 1) / capacity);
    line.Put("[");
    for (int i = 0; i < cells; ++i) line.Put(static_cast<std::size_t>(i) < filled ? "#" : " ");
    line.Put("]");
}

std::string Wiring(const PortStatus& s) {
    if (s.wiring == "cable" && s.peer) return "cable " + std::to_string(*s.peer);
    if (s.wiring == "bound") {
        std::string device = s.device;
        const std::size_t slash = device.find_last_of('/');
        if (slash != std::string::npos && device.rfind("rfc2217", 0) != 0)
            device = device.substr(slash + 1);
        return PrintableText(device);
    }
    if (s.wiring == "loopback") return "plug";
    return s.wiring;
}

// Counter indexes (channel_settings.h's Counter).
constexpr std::size_t kOverruns = 2, kParity = 3, kFraming = 4, kBreaks = 5;

std::vector<Cell> RowCells(const feed::Row& row, int width) {
    const PortStatus& s = row.status;
    Line line(width);
    std::string port = std::to_string(s.port);
    line.Put(" " + std::string(port.size() < 2 ? 2 - port.size() : 0, ' ') + port + " ");
    std::string wiring = Wiring(s);
    if (!s.fault.empty()) wiring = "!" + wiring;
    line.Put(wiring.substr(0, 7));
    line.To(12);
    line.Put(SettingsText(s.line));
    line.To(23);
    Lamp(line, "dtr", s.outputs.dtr);
    Lamp(line, "rts", s.outputs.rts);
    Lamp(line, "cts", s.inputs.cts);
    Lamp(line, "dsr", s.inputs.dsr);
    Lamp(line, "dcd", s.inputs.dcd);
    Lamp(line, "ri", s.inputs.ri);
    Lamp(line, "td", row.transmit_active);
    Lamp(line, "rd", row.receive_active);
    Bar(line, s.transmit_count, s.transmit_capacity, 4);
    Bar(line, s.receive_count, s.receive_capacity, 4);
    line.Put(" ");
    std::string held = s.transmit_held_by.empty() ? "-" : s.transmit_held_by;
    line.Put(held.substr(0, 4));
    line.To(70);
    line.Put(s.break_active ? "B" : "-");
    line.Put(s.loopback ? "L " : "- ");
    line.Put(std::to_string(s.counters[kOverruns]) + "/" + std::to_string(s.counters[kParity]) +
             "/" + std::to_string(s.counters[kFraming]) + "/" +
             std::to_string(s.counters[kBreaks]));
    if (width >= 110) {
        line.To(84);
        line.Put("tx " + std::to_string(s.transmit_count) + "/" +
                 std::to_string(s.transmit_capacity));
        line.To(97);
        line.Put("rx " + std::to_string(s.receive_count) + "/" +
                 std::to_string(s.receive_capacity));
    }
    return line.Take();
}

std::string TimeOfDay(std::int64_t wall_ms) {
    const std::string wall = WallText(wall_ms);  // 2025-01-31T09:30:12.345Z
    return wall.size() >= 23 ? wall.substr(11, 12) : wall;
}

// The traffic view's lines for one entry, wrapped to `width`.
std::vector<std::vector<Cell>> EntryLines(const TrafficEntry& entry, bool hex, int width,
                                          glyphs::Charset charset) {
    std::vector<std::vector<Cell>> lines;
    const std::string stamp = TimeOfDay(entry.at.wall_ms) + " ";
    if (entry.event) {
        Line line(width);
        line.Put(stamp);
        line.Put("** " + entry.kind + (entry.detail.empty() ? "" : " " + entry.detail),
                 Attr::Event);
        lines.push_back(line.Take());
        return lines;
    }
    const bool sends = entry.direction == feed::Direction::Transmit;
    const Attr attr = sends ? Attr::Transmit : Attr::Receive;
    std::string program = entry.program.substr(0, 6);
    const std::string head =
        stamp + (sends ? "TD " : "RD ") + program + std::string(7 - program.size(), ' ');
    const int room = std::max(1, width - static_cast<int>(head.size()));
    const std::size_t per_line = static_cast<std::size_t>(hex ? std::max(1, room / 4) : room);
    for (std::size_t at = 0; at < entry.bytes.size() || (at == 0 && entry.bytes.empty());
         at += per_line) {
        const std::vector<std::uint8_t> part(
            entry.bytes.begin() + static_cast<std::ptrdiff_t>(at),
            entry.bytes.begin() +
                static_cast<std::ptrdiff_t>(std::min(entry.bytes.size(), at + per_line)));
        Line line(width);
        line.Put(at == 0 ? head : std::string(head.size(), ' '));
        if (hex) {
            line.Put(HexText(part), attr);
            line.To(static_cast<int>(head.size() + per_line * 3 + 1));
        }
        for (std::string& glyph : Glyphs(glyphs::SafeText(part, charset))) {
            line.PutGlyph(std::move(glyph), attr);
        }
        lines.push_back(line.Take());
        if (entry.bytes.empty()) break;
    }
    return lines;
}

constexpr const char* kKeys[] = {
    "Up/Down or a port number   select a port",
    "Enter                      show the selected port's traffic",
    "h                          hex and text, or text alone",
    "p                          pause the view (the daemon goes on)",
    "c                          clear the view",
    "?                          these keys",
    "q or Escape                quit",
};

}  // namespace

void Model::Apply(const feed::Message& message, bool keep_traffic) {
    if (const auto* row = std::get_if<feed::Row>(&message)) {
        rows[row->status.port] = *row;
        return;
    }
    if (const auto* dropped_now = std::get_if<feed::Dropped>(&message)) {
        dropped = *dropped_now;
        return;
    }
    if (!keep_traffic) return;
    TrafficEntry entry;
    std::uint16_t port = 0;
    if (const auto* t = std::get_if<feed::Traffic>(&message)) {
        port = t->port;
        entry = {.at = t->at,
                 .event = false,
                 .direction = t->direction,
                 .program = t->program,
                 .bytes = t->bytes,
                 .kind = {},
                 .detail = {}};
    } else if (const auto* e = std::get_if<feed::Event>(&message)) {
        port = e->port;
        entry.at = e->at;
        entry.event = true;
        entry.kind = e->kind;
        entry.detail = e->detail;
    }
    std::deque<TrafficEntry>& list = traffic[port];
    list.push_back(std::move(entry));
    while (list.size() > kTrafficKept) list.pop_front();
}

std::string RowText(const feed::Row& row, int width) {
    std::string text;
    for (const Cell& cell : RowCells(row, width)) text += cell.glyph;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool ChangesLamps(const Model& model, const feed::Message& message) {
    const feed::Row* row = std::get_if<feed::Row>(&message);
    if (row == nullptr) return false;
    const auto known = model.rows.find(row->status.port);
    if (known == model.rows.end()) return true;
    const PortStatus& before = known->second.status;
    return before.outputs != row->status.outputs || before.inputs != row->status.inputs;
}

Grid Layout(const Model& model, ViewState& view, int width, int height, glyphs::Charset charset) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    Grid grid;
    {
        Line title(width);
        title.Put("portbios-monitor  " + std::to_string(model.rows.size()) + " ports  dropped " +
                      std::to_string(model.dropped.messages),
                  Attr::Title);
        if (view.paused) title.Put("  PAUSED", Attr::Event);
        title.To(width - 16);
        title.Put("? keys  q quit", Attr::Title);
        grid.push_back(title.Take());
        Line header(width);
        header.Put(" PT WIRING  SETTINGS   LAMPS", Attr::Title);
        header.To(52);
        header.Put("TX    RX     FLOW BL ERR", Attr::Title);
        if (width >= 110) {
            header.To(84);
            header.Put("TX BUFFER    RX BUFFER", Attr::Title);
        }
        grid.push_back(header.Take());
    }
    const int lower = (view.traffic_open || view.help) ? std::max(3, (height - 2) / 2) : 0;
    const int row_room = std::max(0, height - 2 - lower);
    const std::size_t count = model.rows.size();
    if (count > 0) view.selected = std::min(view.selected, count - 1);
    if (row_room > 0) {
        const auto room = static_cast<std::size_t>(row_room);
        if (view.selected < view.first_row) view.first_row = view.selected;
        if (view.selected >= view.first_row + room) view.first_row = view.selected + 1 - room;
        view.first_row = std::min(view.first_row, count > room ? count - room : 0);
    }
    std::size_t index = 0;
    for (const auto& [port, row] : model.rows) {
        if (index >= view.first_row && static_cast<int>(index - view.first_row) < row_room) {
            std::vector<Cell> cells = RowCells(row, width);
            if (index == view.selected) {
                for (Cell& cell : cells) {
                    if (cell.attr == Attr::Normal) cell.attr = Attr::Selected;
                }
                if (!cells.empty()) cells[0].glyph = ">";
            }
            grid.push_back(std::move(cells));
        }
        ++index;
    }
    while (static_cast<int>(grid.size()) < 2 + row_room) grid.push_back(Line(width).Take());
    if (lower > 0) {
        Line rule(width);
        std::string title = view.help ? "-- keys "
                                      : "-- port " + std::to_string(view.traffic_port) +
                                            " traffic (" + (view.hex ? "hex" : "text") + ") ";
        rule.Put(title, Attr::Title);
        while (static_cast<int>(rule.cells().size()) < width) rule.Put("-", Attr::Title);
        grid.push_back(rule.Take());
        std::vector<std::vector<Cell>> lines;
        if (view.help) {
            for (const char* key : kKeys) {
                Line line(width);
                line.Put(key);
                lines.push_back(line.Take());
            }
        } else if (auto found = model.traffic.find(view.traffic_port);
                   found != model.traffic.end()) {
            for (const TrafficEntry& entry : found->second) {
                for (auto& line : EntryLines(entry, view.hex, width, charset))
                    lines.push_back(std::move(line));
            }
        }
        const auto shown = static_cast<std::size_t>(lower - 1);
        const std::size_t from = view.help || lines.size() <= shown ? 0 : lines.size() - shown;
        for (std::size_t i = from; i < lines.size() && i < from + shown; ++i) {
            grid.push_back(std::move(lines[i]));
        }
    }
    while (static_cast<int>(grid.size()) < height) grid.push_back(Line(width).Take());
    grid.resize(static_cast<std::size_t>(height));
    return grid;
}

std::vector<std::string> GridText(const Grid& grid) {
    std::vector<std::string> lines;
    for (const auto& row : grid) {
        std::string text;
        for (const Cell& cell : row) text += cell.glyph;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        lines.push_back(std::move(text));
    }
    return lines;
}

}  // namespace portbios::monitor
