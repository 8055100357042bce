// The monitor's screen at every size: laid out from the width, columns that
// do not fit left out and counted, "window too small" below the least, every
// cell of the window drawn; the traffic held while paused, and scrolled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "glyphs/safe_text.h"
#include "monitor/screen.h"
#include "portbios/status/feed.h"
#include "tests/support/inert_text.h"

namespace monitor_layout_test {
namespace {

namespace feed = portbios::feed;
using portbios::monitor::GridText;
using portbios::monitor::Layout;
using portbios::monitor::Model;
using portbios::monitor::ViewState;

// Sixteen cabled ports; port 3 has counted many errors, so that its ERR is
// wider than the rest's.
Model Ports() {
    Model model;
    for (std::uint16_t port = 0; port < 16; ++port) {
        feed::Row row;
        row.status.port = port;
        row.status.wiring = "cable";
        row.status.peer = static_cast<std::uint16_t>(port ^ 1);
        row.status.outputs = {.dtr = true, .rts = port % 2 == 0};
        row.status.transmit_capacity = 4096;
        row.status.receive_capacity = 4096;
        row.status.transmit_count = 4096;
        row.status.transmit_held_by = port == 2 ? "XOFF" : "";
        if (port == 3) row.status.counters = {0, 0, 12345, 65535, 7, 9};
        model.Apply(row);
    }
    model.dropped.messages = 123456;
    for (int i = 0; i < 40; ++i) {
        model.Apply(feed::Traffic{.port = 1,
                                  .direction = feed::Direction::Receive,
                                  .at = {.wall_ms = 1738315812345 + i, .mono_us = 0},
                                  .program = "svc0f",
                                  .bytes = std::vector<std::uint8_t>(60, 'a')});
    }
    return model;
}

// The first column of each header shown, in order; -1 for one left out.
std::vector<int> HeaderColumns(const std::string& header) {
    static const char* const kHeaders[] = {"PT",  "WIRING",    "SETTINGS", "LAMPS",
                                           "TX",  "RX",        "FLOW",     "BL",
                                           "ERR", "TX BUFFER", "RX BUFFER"};
    std::vector<int> at;
    std::size_t from = 0;
    for (const char* name : kHeaders) {
        const std::string word = std::string(" ") + name + " ";
        const std::size_t found = (header + " ").find(word, from);
        at.push_back(found == std::string::npos ? -1 : static_cast<int>(found) + 1);
        if (found != std::string::npos) from = found + 1;
    }
    return at;
}

TEST(MonitorLayout, EverySizeHasEveryCellAndNoTextRunsIntoAnother) {
    struct Size {
        int width;
        int height;
        std::size_t left_out;  // columns; the marker counts them
    };
    // Port 3's ERR is 15 wide: at 80 columns ERR stays, FLOW, BL and the
    // buffers' counts go; at 110 the receive buffer's count.
    const Size sizes[] = {{20, 4, 0},  {25, 12, 0},  {26, 2, 0},   {26, 3, 8},
                          {30, 5, 7},  {40, 8, 7},   {52, 10, 7},  {60, 12, 6},
                          {80, 25, 4}, {100, 30, 2}, {110, 40, 1}, {200, 60, 0}};
    for (const bool open : {false, true}) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                         (open ? " with the traffic" : ""));
            Model model = Ports();
            model.daemon_gone = true;
            ViewState view{.selected = 3, .traffic_open = open, .traffic_port = 1, .paused = true};
            const auto grid = Layout(model, view, size.width, size.height, glyphs::Charset::kAscii);
            // Every cell of the window, and each one column.
            ASSERT_EQ(grid.size(), static_cast<std::size_t>(size.height));
            for (const auto& line : grid) {
                ASSERT_EQ(line.size(), static_cast<std::size_t>(size.width));
                for (const auto& cell : line) ASSERT_EQ(cell.glyph.size(), 1u);
            }
            const std::vector<std::string> text = GridText(grid);
            const bool too_small = size.width < portbios::monitor::kMinWidth ||
                                   size.height < portbios::monitor::kMinHeight;
            if (too_small) {
                EXPECT_EQ(text[0], std::string("window too small").substr(0, size.width));
                continue;
            }
            // The title's notices come first; the hint stays clear of them.
            EXPECT_EQ(text[0].find("daemon gone, waiting") == std::string::npos, size.width < 20);
            if (const std::size_t hint = text[0].find("? keys"); hint != std::string::npos) {
                EXPECT_EQ(text[0].substr(hint), "? keys  q quit");
                EXPECT_EQ(text[0].substr(hint - 2, 2), "  ");
            }
            // The header: its columns, and the count of those left out.
            const std::vector<int> at = HeaderColumns(text[1]);
            const auto left_out = static_cast<std::size_t>(std::count(at.begin(), at.end(), -1));
            EXPECT_EQ(left_out, size.left_out) << text[1];
            if (left_out > 0) {
                const std::string marker = " +" + std::to_string(left_out);
                ASSERT_GE(text[1].size(), marker.size());
                EXPECT_EQ(text[1].substr(text[1].size() - marker.size()), marker) << text[1];
            }
            // Each row's text ends before the next column's starts: the cell
            // before a column is blank, or the bar before RX.
            const std::size_t rows_end = open ? 2 + (size.height - 2) / 2 : text.size();
            for (std::size_t y = 2; y < std::min(rows_end, text.size()); ++y) {
                std::string line;
                for (const auto& cell : grid[y]) line += cell.glyph;
                if (line.rfind("--", 0) == 0) break;  // the traffic's rule
                for (std::size_t c = 1; c < at.size(); ++c) {
                    if (at[c] <= 0) continue;
                    const char before = line[static_cast<std::size_t>(at[c] - 1)];
                    EXPECT_TRUE(before == ' ' || (c == 5 && before == ']'))
                        << "column " << c << " of row " << y << ": " << line;
                }
            }
            if (size.width >= 80) {
                EXPECT_NE(at[8], -1) << "ERR stays";
            }
            // Port 3's errors shown whole wherever ERR is.
            const auto row_3 = std::find_if(text.begin() + 2, text.end(), [](const std::string& t) {
                return t.rfind("> 3 ", 0) == 0;
            });
            ASSERT_NE(row_3, text.end()) << "the selected row in sight";
            EXPECT_EQ(row_3->find(" 12345/65535/7/9") != std::string::npos, at[8] >= 0) << *row_3;
        }
    }
}

// A program's name and an event's detail come from outside: a raw byte or
// a control among them is shown as text, one printable glyph a cell.
TEST(MonitorLayout, TextFromOutsideFillsItsCellsWithGlyphsThatCanOnlyBeShown) {
    const std::string payload =
        "traffic port=0 dir=td wall_ms=1 mono_us=1 by=s\xCDvc0e\x1b[2J bytes=48656C6C6F\n";
    const auto messages = portbios::feed::Decode(payload);
    ASSERT_TRUE(messages);
    portbios::monitor::Model model;
    for (const auto& message : *messages) model.Apply(message);
    portbios::monitor::ViewState view;
    view.traffic_open = true;
    const auto grid = portbios::monitor::Layout(model, view, 80, 25, glyphs::Charset::kUtf8);
    for (const auto& row : grid) {
        for (const auto& cell : row) EXPECT_TRUE(rig::InertOnTerminal(cell.glyph)) << cell.glyph;
    }
}

TEST(MonitorLayout, TrafficWhilePausedIsHeldAndWhatWentIsCounted) {
    Model model;
    const auto traffic = [](std::uint8_t byte) {
        return feed::Traffic{.port = 0,
                             .direction = feed::Direction::Transmit,
                             .at = {.wall_ms = 1, .mono_us = 0},
                             .program = "svc0e",
                             .bytes = {byte, byte}};
    };
    model.Apply(traffic('a'));
    model.Apply(traffic('b'), false);
    model.Apply(traffic('c'), false);
    ASSERT_EQ(model.traffic[0].size(), 1u) << "the paused view stands";
    model.ReleaseHeld();
    ASSERT_EQ(model.traffic[0].size(), 3u);
    EXPECT_EQ(model.traffic[0][2].bytes, (std::vector<std::uint8_t>{'c', 'c'}));
    EXPECT_TRUE(model.held.empty());

    // More than is kept: the oldest held go, counted by an event before
    // the rest.
    const std::size_t beyond = 5;
    for (std::size_t i = 0; i < portbios::monitor::kTrafficKept + beyond; ++i) {
        model.Apply(traffic('d'), false);
    }
    model.ReleaseHeld();
    const auto& list = model.traffic[0];
    ASSERT_EQ(list.size(), portbios::monitor::kTrafficKept);
    const auto gap = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.event; });
    ASSERT_NE(gap, list.end());
    EXPECT_EQ(gap->kind, "paused");
    EXPECT_EQ(gap->detail, std::to_string((beyond + 1) * 2) + " bytes not kept");
    EXPECT_EQ(list.end() - gap - 1,
              static_cast<std::ptrdiff_t>(portbios::monitor::kTrafficKept - 1));
}

TEST(MonitorLayout, TheTrafficScrollsBackWithinItsLines) {
    Model model = Ports();  // port 1: 40 lines of traffic in text
    ViewState view{.selected = 1, .traffic_open = true, .traffic_port = 1, .hex = false};
    const auto lines = [&](std::size_t back) {
        view.traffic_back = back;
        return GridText(Layout(model, view, 100, 20, glyphs::Charset::kAscii));
    };
    // 20 rows: the title, the header, 9 rows, the rule, 8 lines of traffic.
    std::vector<std::string> shown = lines(0);
    EXPECT_EQ(view.traffic_page, 8u);
    EXPECT_EQ(shown[11].find("lines back"), std::string::npos) << shown[11];
    EXPECT_EQ(shown[19].substr(0, 12), "09:30:12.384");  // the newest
    shown = lines(5);
    EXPECT_NE(shown[11].find("-- 5 lines back "), std::string::npos) << shown[11];
    EXPECT_EQ(shown[19].substr(0, 12), "09:30:12.379");
    shown = lines(std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(view.traffic_back, 32u) << "no further back than the oldest";
    EXPECT_EQ(shown[12].substr(0, 12), "09:30:12.345");
}

}  // namespace
}  // namespace monitor_layout_test
