/*
 * Keeps what the feed has told and lays it out as a grid of styled cells, without touching a
 * terminal itself. Model::Apply stores messages, putting traffic aside while it is not to be kept,
 * and ReleaseHeld merges that back. Layout plans the columns once over all rows, so that the
 * header and the rows line up, then stacks title, header, ports, pairs and the lower part,
 * building their lines through Line. It writes the clamped selection and scroll positions back
 * into the ViewState, where the next call starts from them. RowText and GridText reduce cells to
 * plain text.
 */
#include "monitor/screen.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

#include "monitor/plain.h"
#include "portbios/base/printable_text.h"

namespace portbios::monitor {
namespace {

// One line of the window, filled from left to right. It never holds more cells than its width, and
// Take pads it to exactly that many, so callers may write past the right edge without checking.
class Line {
public:
    explicit Line(int width) : width_(width) {}
    // Text from outside (a program's name, an event's detail) goes through
    // the one printable-text rule first, and a character of more than one
    // byte takes one cell whole: no cell holds a control or a stray byte.
    void Put(std::string_view text, Attr attr = Attr::Normal) {
        const std::string shown = PrintableText(text);
        for (std::size_t at = 0; at < shown.size();) {
            const auto lead = static_cast<unsigned char>(shown[at]);
            // The lead byte tells how many bytes the character has: 'A' (0x41) one, 0xC3 two, 0xE2
            // three, 0xF0 four.
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            PutGlyph(shown.substr(at, length), attr);
            at += length;
        }
    }
    void PutGlyph(std::string glyph, Attr attr) {
        // What does not fit is dropped silently; this is the one place that keeps the width limit.
        if (static_cast<int>(cells_.size()) >= width_) return;
        cells_.push_back({.glyph = std::move(glyph), .attr = attr});
    }
    // Pads (or cuts) to `column`.
    void To(int column) {
        // The limit is needed for the loop to end: PutGlyph adds nothing once the line is full, so
        // a column beyond the width would never be reached.
        while (static_cast<int>(cells_.size()) < std::min(column, width_))
            PutGlyph(" ", Attr::Normal);
    }
    std::vector<Cell> Take() {
        // Padding first makes the result `width_` cells long. The cells are then moved out, so the
        // line is finished after this call.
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
        // Keeps a character cut short at the end of the text within it, so that `i` stops exactly
        // at the size.
        length = std::min(length, text.size() - i);
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

// Shows the state by case as well as by attribute, "DTR" lit and "dtr" dark, so it can still be
// read without colour. A blank follows each lamp, the last one included.
void Lamp(Line& line, const char* name, bool lit) {
    std::string text = name;
    for (char& c : text) {
        c = static_cast<char>(lit ? std::toupper(static_cast<unsigned char>(c))
                                  : std::tolower(static_cast<unsigned char>(c)));
    }
    line.Put(text, lit ? Attr::Lit : Attr::Dark);
    line.Put(" ");
}

// Draws `cells` cells between brackets, so four of them make the six that the TX and RX columns
// reserve.
void Bar(Line& line, std::size_t count, std::size_t capacity, int cells) {
    // Rounded up, so that a single waiting byte shows: with 4 cells and a capacity of 4096, 1 byte
    // fills one cell, 1025 fill two and 4096 all four. The min keeps a count above the capacity
    // inside the brackets, and a capacity of 0 is caught before the division.
    const std::size_t filled =
        capacity == 0 ? 0
                      : std::min<std::size_t>(
                            static_cast<std::size_t>(cells),
                            (count * static_cast<std::size_t>(cells) + capacity - 1) / capacity);
    line.Put("[");
    for (int i = 0; i < cells; ++i) line.Put(static_cast<std::size_t>(i) < filled ? "#" : " ");
    line.Put("]");
}

// The short text for what a port is connected to. A wiring with no case of its own, and a cable
// without a peer, come out as the status names them.
std::string Wiring(const PortStatus& s) {
    if (s.wiring == "cable" && s.peer) return "cable " + std::to_string(*s.peer);
    if (s.wiring == "bound") {
        std::string device = s.device;
        const std::size_t slash = device.find_last_of('/');
        // A device path is cut to its last part, "/dev/ttyS0" to "ttyS0". Names that begin with
        // "rfc2217" stay whole, since a slash in them does not lead to a device's name.
        if (slash != std::string::npos && device.rfind("rfc2217", 0) != 0)
            device = device.substr(slash + 1);
        return PrintableText(device);
    }
    if (s.wiring == "loopback") return "plug";
    if (s.wiring == "served") {
        // Its kind's letter and the end of the place's last part, where
        // the numbers are, in the column's seven cells: "r:7000" (RFC
        // 2217), "t:7001" (plain TCP), "p:tyPB4" (a pty's link ttyPB4).
        const std::string& at = s.served.at;
        // The last separator is the one that counts, so colons earlier in an address do no harm. A
        // place without one is used whole.
        const std::size_t cut = at.find_last_of(s.served.kind == "pty" ? '/' : ':');
        std::string last = cut == std::string::npos ? at : at.substr(cut + 1);
        constexpr std::size_t kLastCells = 5;
        // The end is kept, not the start: "ttyPB4" has six characters and becomes "tyPB4". With
        // the letter and the colon that makes seven.
        if (last.size() > kLastCells) last = last.substr(last.size() - kLastCells);
        const char letter = s.served.kind.empty() ? '?' : s.served.kind.front();
        return PrintableText(std::string(1, letter) + ":" + last);
    }
    return s.wiring;
}

// Counter indexes (channel_settings.h's Counter).
constexpr std::size_t kOverruns = 2, kParity = 3, kFraming = 4, kBreaks = 5;

// Overruns, parity, framing and breaks, in that order. With single digits it is seven characters,
// such as "0/2/0/1", the least width of the ERR column.
std::string ErrorsText(const PortStatus& s) {
    return std::to_string(s.counters[kOverruns]) + "/" + std::to_string(s.counters[kParity]) + "/" +
           std::to_string(s.counters[kFraming]) + "/" + std::to_string(s.counters[kBreaks]);
}

std::string FillText(std::size_t count, std::size_t capacity) {
    return std::to_string(count) + "/" + std::to_string(capacity);
}

// Five names of three letters and three of two, each with its blank, make 29 cells. The LAMPS
// column is 28 wide: the last blank falls in the gap before the next column.
void PutLamps(Line& line, const feed::Row& row) {
    const PortStatus& s = row.status;
    Lamp(line, "dtr", s.outputs.dtr);
    Lamp(line, "rts", s.outputs.rts);
    Lamp(line, "cts", s.inputs.cts);
    Lamp(line, "dsr", s.inputs.dsr);
    Lamp(line, "dcd", s.inputs.dcd);
    Lamp(line, "ri", s.inputs.ri);
    Lamp(line, "td", row.transmit_active);
    Lamp(line, "rd", row.receive_active);
}

// The columns of a port's row, in the order they stand. Each is as wide as
// its widest text (its header's included), after a gap of `gap` cells; a
// window too narrow for all keeps them by `kept` (0 first), and the ones
// that go are counted on the header's right end ("+3").
struct Column {
    std::string_view header;
    int gap = 1;    // 0: drawn against the column before (the two bars)
    int kept = 0;   // the order in which columns stay in a narrow window
    int width = 0;  // at least; or the widest text
    // Each column sets either this or `draw`. RowCells calls `text` whenever `draw` is null, so a
    // column with neither would crash there.
    std::string (*text)(const feed::Row& row) = nullptr;  // null: drawn
    void (*draw)(Line& line, const feed::Row& row) = nullptr;
    // Laid out only while some row has text for it (and never counted as
    // left out otherwise).
    bool when_any = false;
};

// The `kept` values must be 0 to one less than the number of columns, each used once, because
// PlanColumns uses them as array indexes. A new column needs a rank of its own: with a duplicate,
// one of the two columns would never be taken in a narrow window.
const Column kColumns[] = {
    {"PT", 0, 0, 2,
     [](const feed::Row& r) {
         // Right-aligned in two cells: port 7 gives " 7" and port 12 "12". The size is tested
         // first because the subtraction is unsigned and would wrap for longer numbers.
         const std::string port = std::to_string(r.status.port);
         return std::string(port.size() < 2 ? 2 - port.size() : 0, ' ') + port;
     },
     nullptr},
    {"WIRING", 1, 1, 7,
     [](const feed::Row& r) {
         // "~": faults given on demand; "!": a device gone wrong.
         std::string wiring = r.status.impairment.empty() ? "" : "~";
         // The marks go in front so that the cut to seven characters cannot remove them; it takes
         // the end of the wiring instead, "~!cable 3" becoming "~!cable".
         if (!r.status.fault.empty()) wiring += '!';
         wiring += Wiring(r.status);
         return wiring.substr(0, 7);
     },
     nullptr},
    {"SETTINGS", 1, 2, 10, [](const feed::Row& r) { return SettingsText(r.status.line); }, nullptr},
    {"LAMPS", 1, 3, 28, nullptr, PutLamps},
    {"TX", 1, 5, 6, nullptr,
     [](Line& l, const feed::Row& r) {
         Bar(l, r.status.transmit_count, r.status.transmit_capacity, 4);
     }},
    {"RX", 0, 6, 6, nullptr,
     [](Line& l, const feed::Row& r) {
         Bar(l, r.status.receive_count, r.status.receive_capacity, 4);
     }},
    {"FLOW", 1, 7, 4,
     [](const feed::Row& r) {
         // "-" stands for nothing holding the transmitter, so the column is never blank.
         const std::string& held = r.status.transmit_held_by;
         return held.empty() ? std::string("-") : held.substr(0, 4);
     },
     nullptr},
    {"BL", 1, 8, 2,
     [](const feed::Row& r) {
         return std::string(r.status.break_active ? "B" : "-") + (r.status.loopback ? "L" : "-");
     },
     nullptr},
    {"ERR", 1, 4, 7, [](const feed::Row& r) { return ErrorsText(r.status); }, nullptr},
    {"TX BUFFER", 2, 9, 9,
     [](const feed::Row& r) {
         return "tx " + FillText(r.status.transmit_count, r.status.transmit_capacity);
     },
     nullptr},
    {"RX BUFFER", 2, 10, 9,
     [](const feed::Row& r) {
         return "rx " + FillText(r.status.receive_count, r.status.receive_capacity);
     },
     nullptr},
    // Who is on a served port: its address, or how a pty is held.
    {"CLIENT", 2, 12, 6, [](const feed::Row& r) { return PrintableText(r.status.served.client); },
     nullptr, true},
    // What the line brought for the outside that it could not take.
    {"DROPPED", 2, 11, 7,
     [](const feed::Row& r) {
         // Empty, not "drop 0", when nothing was lost: an empty text in every row is what keeps
         // this column out of the layout.
         return r.status.dropped_bytes > 0 ? "drop " + std::to_string(r.status.dropped_bytes)
                                           : std::string();
     },
     nullptr, true},
};
constexpr std::size_t kColumnCount = std::size(kColumns);

// Where each column stands in a window `width` wide, for `rows`: its first
// cell, or -1 when it does not fit.
struct ColumnPlan {
    // Both arrays are indexed like kColumns. A -1 here also marks a column that no row has text
    // for, which `left_out` does not count.
    std::array<int, kColumnCount> at{};
    std::array<int, kColumnCount> width{};
    int left_out = 0;
};

// Chooses widths and positions for one drawing. The rows given here should be all those drawn with
// the plan, since the widest text among them sets the width and RowCells cuts to it.
ColumnPlan PlanColumns(const std::vector<const feed::Row*>& rows, int width) {
    ColumnPlan plan;
    std::array<bool, kColumnCount> present{};
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        // Never narrower than the header, so that neighbouring headers cannot run into each other.
        int widest = std::max(kColumns[c].width, static_cast<int>(kColumns[c].header.size()));
        bool any = false;
        if (kColumns[c].text != nullptr) {
            for (const feed::Row* row : rows) {
                const std::string text = kColumns[c].text(*row);
                widest = std::max(widest, static_cast<int>(text.size()));
                any = any || !text.empty();
            }
        }
        plan.width[c] = widest;
        // A column that is not present takes no space, is skipped in the ranking and is not
        // counted as left out.
        present[c] = !kColumns[c].when_any || any;
    }
    const auto left_out_of = [&present](const std::array<bool, kColumnCount>& shown) {
        int count = 0;
        for (std::size_t c = 0; c < kColumnCount; ++c) count += present[c] && !shown[c] ? 1 : 0;
        return count;
    };
    // Lays out the columns `shown`, in their order from the mark's cell on;
    // the cells they take.
    const auto place = [&plan](const std::array<bool, kColumnCount>& shown) {
        int x = 1;  // the selection mark's cell
        // kColumnCount stands for no column placed yet. It also keeps `last == c - 1` false for
        // the first column, where the unsigned subtraction wraps.
        std::size_t last = kColumnCount;
        for (std::size_t c = 0; c < kColumnCount; ++c) {
            if (!shown[c]) {
                plan.at[c] = -1;
                continue;
            }
            // A column drawn against the one before gets a gap when that
            // one went.
            const bool against = kColumns[c].gap == 0 && last == c - 1;
            // The first column gets no gap. At the least widths PT stands at 1, WIRING at 1 + 2 +
            // 1 = 4, SETTINGS at 12, LAMPS at 23, TX at 52 and RX, drawn against it, at 58.
            x += last == kColumnCount ? 0 : (against ? 0 : std::max(1, kColumns[c].gap));
            plan.at[c] = x;
            x += plan.width[c];
            last = c;
        }
        return x;
    };
    std::array<bool, kColumnCount> shown = present;
    // All fit, so nothing is left out and `plan.at` already holds this layout.
    if (place(shown) <= width) return plan;
    // Too narrow for all: the columns are taken by rank while they fit.
    shown.fill(false);
    std::array<std::size_t, kColumnCount> by_rank{};
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        // Inverts `kept`: by_rank[4] is the index of ERR, which stays ahead of TX although it
        // stands further right.
        by_rank[static_cast<std::size_t>(kColumns[c].kept)] = c;
    }
    for (const std::size_t c : by_rank) {
        if (!present[c]) continue;
        shown[c] = true;
        // A column that does not fit is passed over without ending the search, so a narrower one
        // of a later rank may still get in.
        if (place(shown) > width) shown[c] = false;
    }
    // The count of those left out goes on the header's right end, after
    // the last header shown and a blank: the last kept go until it fits.
    const auto header_end = [&plan, &shown] {
        // Measures headers, not column widths, because the marker shares only the header's line:
        // it may stand above the cells of a wide last column.
        int end = 0;
        for (std::size_t c = 0; c < kColumnCount; ++c) {
            if (shown[c]) {
                end = std::max(end, plan.at[c] + static_cast<int>(kColumns[c].header.size()));
            }
        }
        return end;
    };
    // Runs from the last rank down to 1, so the column of rank 0 is never given up. Ranks already
    // left out just pass through.
    for (std::size_t r = kColumnCount; r-- > 1;) {
        place(shown);
        // Counted anew in each round, since giving up a column raises the count and can lengthen
        // the marker from "+9" to "+10".
        const int left_out = left_out_of(shown);
        const int marker = 1 + static_cast<int>(std::to_string(left_out).size());
        if (header_end() + 1 + marker <= width) break;
        shown[by_rank[r]] = false;
    }
    // Needed again because the loop may have ended right after dropping a column, with the
    // positions still those from before.
    place(shown);
    plan.left_out = left_out_of(shown);
    return plan;
}

// Draws one port's line by the shared plan. The plan starts its columns at cell 1, so cell 0 stays
// blank here and is free for Layout's selection mark.
std::vector<Cell> RowCells(const feed::Row& row, const ColumnPlan& plan, int width) {
    Line line(width);
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        if (plan.at[c] < 0) continue;
        line.To(plan.at[c]);
        if (kColumns[c].draw != nullptr) {
            kColumns[c].draw(line, row);
        } else {
            line.Put(kColumns[c].text(row).substr(0, static_cast<std::size_t>(plan.width[c])));
        }
    }
    return line.Take();
}

std::vector<Cell> HeaderCells(const ColumnPlan& plan, int width) {
    Line line(width);
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        if (plan.at[c] < 0) continue;
        line.To(plan.at[c]);
        line.Put(kColumns[c].header, Attr::Title);
    }
    if (plan.left_out > 0) {
        const std::string marker = "+" + std::to_string(plan.left_out);
        // Right-aligned; PlanColumns has dropped columns until the marker and a blank fit after
        // the last header.
        line.To(width - static_cast<int>(marker.size()));
        line.Put(marker, Attr::Event);
    }
    return line.Take();
}

// The title line: the notices first, then the name, the count of ports and
// of what was dropped, each while it fits; the keys' hint at the right end
// when there is room for it too.
std::vector<Cell> TitleCells(const Model& model, const ViewState& view, int width) {
    struct Piece {
        std::string text;
        Attr attr = Attr::Title;
        int kept = 0;
    };
    const std::vector<Piece> pieces = {
        {"portbios-monitor", Attr::Title, 2},
        {std::to_string(model.rows.size()) + " ports", Attr::Title, 3},
        {"dropped " + std::to_string(model.dropped.messages), Attr::Title, 4},
        {view.paused ? "PAUSED" : "", Attr::Event, 1},
        {model.daemon_gone ? "daemon gone, waiting" : "", Attr::Event, 0},
    };
    constexpr std::string_view kHint = "? keys  q quit";
    // The two extra cells stay blank at the right end, after the hint.
    constexpr int kHintCells = static_cast<int>(kHint.size()) + 2;
    std::vector<bool> shown(pieces.size(), false);
    // The cells taken by the pieces chosen so far, with two blanks between neighbours, just as
    // they are drawn below.
    const auto cells = [&] {
        int used = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (shown[i]) used += (used == 0 ? 0 : 2) + static_cast<int>(pieces[i].text.size());
        }
        return used;
    };
    // The bound must match the highest `kept` above, or a piece ranked beyond it would never be
    // shown.
    for (int rank = 0; rank <= 4; ++rank) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].kept != rank || pieces[i].text.empty()) continue;
            shown[i] = true;
            // Tried and taken back: a piece that is too long does not keep a shorter one of a
            // later rank out.
            if (cells() > width) shown[i] = false;
        }
    }
    Line line(width);
    bool first = true;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!shown[i]) continue;
        if (!first) line.Put("  ");
        line.Put(pieces[i].text, pieces[i].attr);
        first = false;
    }
    // Asks for two blanks between the pieces and the hint. The hint is left out whole when there
    // is no room for that, never cut.
    if (cells() + 2 + kHintCells <= width) {
        line.To(width - kHintCells);
        line.Put(kHint, Attr::Title);
    }
    return line.Take();
}

// The whole window, when it is smaller than the view can be drawn in.
Grid TooSmall(int width, int height) {
    Grid grid;
    Line line(width);
    line.Put("window too small", Attr::Event);
    grid.push_back(line.Take());
    if (height > 1) {
        Line need(width);
        need.Put("need " + std::to_string(kMinWidth) + "x" + std::to_string(kMinHeight));
        grid.push_back(need.Take());
    }
    while (static_cast<int>(grid.size()) < height) grid.push_back(Line(width).Take());
    return grid;
}

std::string TimeOfDay(std::int64_t wall_ms) {
    const std::string wall = WallText(wall_ms);  // 2025-01-31T09:30:12.345Z
    // Skips the date and its 'T', eleven characters, and takes the next twelve without the 'Z':
    // "09:30:12.345". A shorter text is returned whole, as substr would throw for a start beyond
    // its end.
    return wall.size() >= 23 ? wall.substr(11, 12) : wall;
}

// The traffic view's lines for one entry, wrapped to `width`.
std::vector<std::vector<Cell>> EntryLines(const TrafficEntry& entry, bool hex, int width,
                                          glyphs::Charset charset) {
    std::vector<std::vector<Cell>> lines;
    const std::string stamp = TimeOfDay(entry.at.wall_ms) + " ";
    // An event takes one line and is cut at the width, unlike traffic, which wraps.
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
    // Cut to six and padded to seven, so the bytes start in the same cell for every program, with
    // at least one blank before them.
    std::string program = entry.program.substr(0, 6);
    const std::string head =
        stamp + (sends ? "TD " : "RD ") + program + std::string(7 - program.size(), ' ');
    const int room = std::max(1, width - static_cast<int>(head.size()));
    // In hex a byte takes three cells and one more as text. At a width of 80 the head takes 23 and
    // leaves 57, so 14 bytes go on a line; their text starts at cell 66 and ends at the edge. At
    // least one byte per line keeps the loop advancing.
    const std::size_t per_line = static_cast<std::size_t>(hex ? std::max(1, room / 4) : room);
    // The second condition gives an entry without bytes one line, holding its head alone.
    for (std::size_t at = 0; at < entry.bytes.size() || (at == 0 && entry.bytes.empty());
         at += per_line) {
        const std::vector<std::uint8_t> part(
            entry.bytes.begin() + static_cast<std::ptrdiff_t>(at),
            entry.bytes.begin() +
                static_cast<std::ptrdiff_t>(std::min(entry.bytes.size(), at + per_line)));
        Line line(width);
        // Later lines of the same entry are indented by the head's length instead of repeating it.
        line.Put(at == 0 ? head : std::string(head.size(), ' '));
        if (hex) {
            line.Put(HexText(part), attr);
            // A fixed cell even for a short last line, so the text column stays straight.
            line.To(static_cast<int>(head.size() + per_line * 3 + 1));
        }
        // PutGlyph is used directly because SafeText has already made the bytes fit to show.
        for (std::string& glyph : Glyphs(glyphs::SafeText(part, charset))) {
            line.PutGlyph(std::move(glyph), attr);
        }
        lines.push_back(line.Take());
        if (entry.bytes.empty()) break;
    }
    return lines;
}

// Layout shows these from the top and without scrolling, so a low window loses the last ones: at a
// height of 20 the lower part has eight lines for these nine.
constexpr const char* kKeys[] = {
    "Up/Down or a port number   select a port",
    "Enter                      show the selected port's traffic",
    "PgUp/PgDn, Home/End        scroll the traffic; its oldest, newest",
    "h                          hex and text, or text alone",
    "p                          pause the view (what comes is kept)",
    "c                          clear the view",
    "?                          these keys",
    "q or Escape                close the traffic or keys; else quit",
    "+N on the header           N columns left out for want of width",
};

}  // namespace

// Takes one message into the model. Rows, pairs and the dropped counts replace what was known,
// whether or not traffic is kept; only traffic and events pile up, in `traffic` or, when
// `keep_traffic` is false, in `held`.
void Model::Apply(const feed::Message& message, bool keep_traffic) {
    if (const auto* row = std::get_if<feed::Row>(&message)) {
        rows[row->status.port] = *row;
        return;
    }
    if (const auto* dropped_now = std::get_if<feed::Dropped>(&message)) {
        dropped = *dropped_now;
        return;
    }
    if (const auto* pair = std::get_if<feed::PairLine>(&message)) {
        pairs[pair->name] = pair->text;
        return;
    }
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
    std::deque<TrafficEntry>& list = keep_traffic ? traffic[port] : held[port];
    list.push_back(std::move(entry));
    // What is held leaves room for the event that counts what went.
    const std::size_t kept = keep_traffic ? kTrafficKept : kTrafficKept - 1;
    while (list.size() > kept) {
        // Only bytes are counted, so an event that is pushed out adds nothing to the loss reported
        // later.
        if (!keep_traffic) held_lost_bytes[port] += list.front().bytes.size();
        list.pop_front();
    }
}

// Appends what was held to each port's traffic in the order it came, then empties the held lists
// so that a second call adds nothing.
void Model::ReleaseHeld() {
    for (auto& [port, entries] : held) {
        std::deque<TrafficEntry>& list = traffic[port];
        if (const std::size_t lost = held_lost_bytes[port]; lost > 0) {
            // Stands where the lost entries would have been, before the oldest one still held, and
            // borrows its time. Apply held one entry fewer than the limit, so the trimming below
            // removes older traffic and not this notice.
            list.push_back({.at = entries.empty() ? feed::Stamp{} : entries.front().at,
                            .event = true,
                            .direction = feed::Direction::Transmit,
                            .program = {},
                            .bytes = {},
                            .kind = "paused",
                            .detail = std::to_string(lost) + " bytes not kept"});
        }
        for (TrafficEntry& entry : entries) list.push_back(std::move(entry));
        while (list.size() > kTrafficKept) list.pop_front();
    }
    held.clear();
    held_lost_bytes.clear();
}

// Plans the columns for this row alone, so positions may differ from those in the full window.
// Blanks at the end are cut, but the mark's cell at the start remains.
std::string RowText(const feed::Row& row, int width) {
    std::string text;
    for (const Cell& cell : RowCells(row, PlanColumns({&row}, width), width)) text += cell.glyph;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Compares the message with the model as it stands, so it has to be asked before Apply takes the
// same message in; afterwards the row would be compared with itself. A port not seen before counts
// as a change, while transmit or receive activity does not.
bool ChangesLamps(const Model& model, const feed::Message& message) {
    const feed::Row* row = std::get_if<feed::Row>(&message);
    if (row == nullptr) return false;
    const auto known = model.rows.find(row->status.port);
    if (known == model.rows.end()) return true;
    const PortStatus& before = known->second.status;
    return before.outputs != row->status.outputs || before.inputs != row->status.inputs;
}

// Draws the window as `height` lines of `width` cells. `view` is both input and output: selection,
// scrolling and page size are brought into range for the present model and window.
Grid Layout(const Model& model, ViewState& view, int width, int height, glyphs::Charset charset) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width < kMinWidth || height < kMinHeight) return TooSmall(width, height);
    std::vector<const feed::Row*> all_rows;
    // `view.selected` and `view.first_row` are positions in this order, not port numbers.
    for (const auto& [port, row] : model.rows) all_rows.push_back(&row);
    const ColumnPlan plan = PlanColumns(all_rows, width);
    Grid grid;
    grid.push_back(TitleCells(model, view, width));
    grid.push_back(HeaderCells(plan, width));
    // The traffic or the keys below the rows take half the window, when
    // the rows keep one line at least.
    int lower = (view.traffic_open || view.help) ? std::max(3, (height - 2) / 2) : 0;
    // At a height of 24 the lower part takes 22 / 2 = 11 lines and the rows get the other 11. When
    // no line would be left for the rows, the lower part is not drawn at all.
    if (height - 2 - lower < 1) lower = 0;
    const int row_room = std::max(0, height - 2 - lower);
    // The pairs take the lines below the ports, as many as there is room
    // for once one row of ports is shown.
    const int pair_room = std::min(static_cast<int>(model.pairs.size()), std::max(0, row_room - 1));
    const int port_room = row_room - pair_room;
    const std::size_t count = model.rows.size();
    // Guarded because `count - 1` would wrap to a huge number while no port is known.
    if (count > 0) view.selected = std::min(view.selected, count - 1);
    if (row_room > 0) {
        const auto room = static_cast<std::size_t>(port_room);
        // Scrolls just far enough to show the selected port: with room for 8 and the first row at
        // 0, selecting position 9 moves the first row to 2.
        if (view.selected < view.first_row) view.first_row = view.selected;
        if (view.selected >= view.first_row + room) view.first_row = view.selected + 1 - room;
        // After the window has grown, this pulls the list down so that no line stays blank while
        // ports are hidden above. The selected port stays in sight, since the last rows are then
        // all shown.
        view.first_row = std::min(view.first_row, count > room ? count - room : 0);
    }
    std::size_t index = 0;
    for (const feed::Row* row : all_rows) {
        // The first test must come first: the difference is unsigned and would wrap for rows above
        // the window.
        if (index >= view.first_row && static_cast<int>(index - view.first_row) < port_room) {
            std::vector<Cell> cells = RowCells(*row, plan, width);
            if (index == view.selected) {
                for (Cell& cell : cells) {
                    // Cells with an attribute of their own, such as the lamps, keep it, so their
                    // state still shows in the selected row.
                    if (cell.attr == Attr::Normal) cell.attr = Attr::Selected;
                }
                cells[0].glyph = ">";
            }
            grid.push_back(std::move(cells));
        }
        ++index;
    }
    // Right below the last port shown.
    int pairs_shown = 0;
    for (const auto& [name, text] : model.pairs) {
        if (pairs_shown++ >= pair_room) break;
        Line line(width);
        line.Put("pair " + name + "  " + text);
        grid.push_back(line.Take());
    }
    while (static_cast<int>(grid.size()) < 2 + row_room) grid.push_back(Line(width).Take());
    if (lower > 0) {
        // All of the port's entries are wrapped anew at every drawing, because the number of lines
        // depends on the width and on hex or text.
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
        // One line of the lower part goes to the rule above it.
        const auto shown = static_cast<std::size_t>(lower - 1);
        view.traffic_page = std::max<std::size_t>(1, shown);
        // Counted in lines from the newest: with 100 lines and 10 shown it can be 90 at most. This
        // has to precede `from`, whose unsigned subtraction relies on it.
        view.traffic_back =
            std::min(view.traffic_back, lines.size() > shown ? lines.size() - shown : 0);
        // The keys start at their first line and traffic at the newest page: of 100 lines with 10
        // shown, 90 to 99, or 85 to 94 when scrolled back by 5.
        const std::size_t from =
            view.help || lines.size() <= shown ? 0 : lines.size() - shown - view.traffic_back;

        Line rule(width);
        std::string title = view.help ? "-- keys "
                                      : "-- port " + std::to_string(view.traffic_port) +
                                            " traffic (" + (view.hex ? "hex" : "text") + ") ";
        if (!view.help && view.traffic_back > 0) {
            title += "-- " + std::to_string(view.traffic_back) + " lines back ";
        }
        rule.Put(title, Attr::Title);
        while (static_cast<int>(rule.cells().size()) < width) rule.Put("-", Attr::Title);
        grid.push_back(rule.Take());
        for (std::size_t i = from; i < lines.size() && i < from + shown; ++i) {
            grid.push_back(std::move(lines[i]));
        }
    }
    while (static_cast<int>(grid.size()) < height) grid.push_back(Line(width).Take());
    // Together with the padding above, this makes the grid exactly `height` lines long.
    grid.resize(static_cast<std::size_t>(height));
    return grid;
}

// One string per line of the grid, without attributes. Blanks at the end are cut, so a blank line
// becomes an empty string but still keeps its place.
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
