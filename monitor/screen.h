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
// breaks received. Below the rows, the selected port's traffic, newest last.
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
    std::map<std::uint16_t, std::deque<TrafficEntry>> traffic;
    feed::Dropped dropped;

    // Takes one message in; `keep_traffic` false leaves the traffic views
    // as they are (paused).
    void Apply(const feed::Message& message, bool keep_traffic = true);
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

    bool operator==(const ViewState&) const = default;
};

// Whether `message` would change a lamp of the modem lines (DTR to RI) on
// the screen: a row whose lamps differ from the model's, or a port new to it.
// TD and RD are left out: they flicker with every block of traffic.
bool ChangesLamps(const Model& model, const feed::Message& message);

// The screen of `width` x `height` cells; also moves `view.first_row` so
// that the selected row is in sight.
Grid Layout(const Model& model, ViewState& view, int width, int height, glyphs::Charset charset);

// The grid as lines of text, trailing blanks cut (for the tests).
std::vector<std::string> GridText(const Grid& grid);

// A port's row as the screen shows it, without the selection mark.
std::string RowText(const feed::Row& row, int width);

}  // namespace portbios::monitor
