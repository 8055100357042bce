// What the monitor knows of the adapter (the rows and recent traffic the
// feed brought) and the screen it makes of it, as a grid of cells: the
// full-screen view paints the grid (curses then writes only the cells that
// changed), and the tests read it as text.
//
//   portbios-monitor  16 ports  dropped 0                      ? keys  q quit
//    PT WIRING  SETTINGS   LAMPS                        TX     RX     FLOW BL ERR
//  >  0 cable 1 19200 7E1  DTR RTS cts dsr dcd ri TD rd [##  ] [    ] XOFF B- 0/0/0/0
//
// A lamp is its name in capitals while lit and in small letters while dark,
// so that nothing depends on colour; with colour, lit lamps are also green.
// TD and RD are lit while characters moved lately. The bars are the buffers'
// fill; FLOW names what holds the transmitter back; B is a break on the
// line, L the loopback; ERR counts (o/p/f/b) overruns, parity and framing errors and
// breaks received. Below the rows, the selected port's traffic, newest last
// (or scrolled back). The columns are laid out from the width; those that
// do not fit go, counted on the header's right end.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "glyphs/safe_text.h"
#include "portbios/status/feed.h"

namespace portbios::monitor {

// A block of traffic or an event, as the traffic view lists it.
struct TrafficEntry {
    feed::Stamp at;
    bool event = false;
    feed::Direction direction = feed::Direction::Transmit;
    std::string program;
    std::vector<std::uint8_t> bytes;
    std::string kind;
    std::string detail;
};

// The entries kept for each port's traffic view.
inline constexpr std::size_t kTrafficKept = 2000;

struct Model {
    std::map<std::uint16_t, feed::Row> rows;
    // The pairs (lines between programs outside, no ports), by name: each
    // its line of its own below the ports.
    std::map<std::string, std::string> pairs;
    std::map<std::uint16_t, std::deque<TrafficEntry>> traffic;
    feed::Dropped dropped;
    bool daemon_gone = false;  // the feed ended: waiting for a daemon
    // What came while the view was paused, each port's up to kTrafficKept
    // entries, and the bytes of those it could not keep.
    std::map<std::uint16_t, std::deque<TrafficEntry>> held;
    std::map<std::uint16_t, std::size_t> held_lost_bytes;

    // Takes one message in; `keep_traffic` false leaves the traffic views
    // as they are (paused) and holds the traffic for ReleaseHeld.
    void Apply(const feed::Message& message, bool keep_traffic = true);
    // The traffic held while paused goes into the views, after an event
    // that counts the bytes that were not kept, if any.
    void ReleaseHeld();
};

enum class Attr : std::uint8_t { Normal, Title, Lit, Dark, Selected, Event, Transmit, Receive };

struct Cell {
    std::string glyph = " ";  // one column, UTF-8
    Attr attr = Attr::Normal;
    bool operator==(const Cell&) const = default;
};

using Grid = std::vector<std::vector<Cell>>;

struct ViewState {
    std::size_t selected = 0;   // index into the rows, in port order
    std::size_t first_row = 0;  // the first row shown (a small window scrolls)
    bool traffic_open = false;
    std::uint16_t traffic_port = 0;
    bool hex = true;
    bool paused = false;
    bool help = false;
    // The traffic view: lines scrolled back from the newest (Layout keeps
    // it within the lines there are), and how many it shows (Layout sets
    // it; a page for PgUp and PgDn).
    std::size_t traffic_back = 0;
    std::size_t traffic_page = 1;

    bool operator==(const ViewState&) const = default;
};

// Whether `message` would change a lamp of the modem lines (DTR to RI) on
// the screen: a row whose lamps differ from the model's, or a port new to it.
// TD and RD are left out: they flicker with every block of traffic.
bool ChangesLamps(const Model& model, const feed::Message& message);

// The smallest window the view is drawn in: the title, the header and one
// row, each as wide as a port's number, its wiring and its settings with
// the count of the columns left out. A smaller one says "window too small".
inline constexpr int kMinWidth = 26;
inline constexpr int kMinHeight = 3;

// The screen of `width` x `height` cells, laid out from the width: the
// columns that do not fit go, by rank, and the header's right end counts
// them ("+3"); also moves `view.first_row` so that the selected row is in
// sight, and keeps `view.traffic_back` within the traffic there is.
Grid Layout(const Model& model, ViewState& view, int width, int height, glyphs::Charset charset);

// The grid as lines of text, trailing blanks cut (for the tests).
std::vector<std::string> GridText(const Grid& grid);

// A port's row as the screen shows it, without the selection mark.
std::string RowText(const feed::Row& row, int width);

}  // namespace portbios::monitor
