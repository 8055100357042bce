// The monitor's full screen from whatever a daemon (or something posing as
// one) sends as its feed: at every size, with the traffic view shut or
// open, the grid is exactly the window's size and every cell is one glyph
// that a terminal can only show.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "glyphs/safe_text.h"
#include "monitor/screen.h"
#include "portbios/status/feed.h"
#include "tests/support/inert_text.h"

namespace feed = portbios::feed;
namespace monitor = portbios::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const std::optional<std::vector<feed::Message>> messages = feed::Decode(payload);
    if (!messages) return 0;
    monitor::Model model;
    for (const feed::Message& message : *messages) model.Apply(message);
    struct Size {
        int width;
        int height;
    };
    for (const Size window : {Size{20, 4}, Size{40, 8}, Size{80, 25}, Size{132, 50}}) {
        for (const bool traffic_open : {false, true}) {
            monitor::ViewState view;
            view.traffic_open = traffic_open;
            if (!model.rows.empty()) view.traffic_port = model.rows.begin()->first;
            for (glyphs::Charset charset : {glyphs::Charset::kUtf8, glyphs::Charset::kAscii}) {
                const monitor::Grid grid =
                    monitor::Layout(model, view, window.width, window.height, charset);
                fuzz::Check(grid.size() == static_cast<std::size_t>(window.height),
                            "as many rows as the window");
                for (const std::vector<monitor::Cell>& row : grid) {
                    fuzz::Check(row.size() == static_cast<std::size_t>(window.width),
                                "as many cells as the window is wide");
                    for (const monitor::Cell& cell : row) {
                        fuzz::Check(!cell.glyph.empty(), "every cell a glyph");
                        fuzz::Check(rig::InertOnTerminal(cell.glyph),
                                    "a cell that can only be shown");
                    }
                }
            }
        }
    }
    return 0;
}
