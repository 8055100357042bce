#include "monitor/keys.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

namespace portbios::monitor {
namespace {

// Digits typed within this long of each other make one port number: long
// enough for a person typing "15", short enough that a number typed later
// starts afresh instead of running on from the last.
constexpr auto kDigitsTogether = std::chrono::milliseconds(1000);
constexpr char kEscape = 27;

// The index of the row whose port reads `digits` in decimal.
std::optional<std::size_t> RowOfPort(const Model& model, const std::string& digits) {
    std::size_t index = 0;
    for (const auto& [port, row] : model.rows) {
        if (std::to_string(port) == digits) return index;
        ++index;
    }
    return std::nullopt;
}

// A digit typed: it runs on the number being typed, or starts a new one.
void TypeDigit(KeyState& state, char digit, const Model& model,
               std::chrono::steady_clock::time_point now) {
    if (now - state.digits_at > kDigitsTogether) state.digits.clear();
    state.digits += digit;
    state.digits_at = now;
    std::optional<std::size_t> row = RowOfPort(model, state.digits);
    if (!row) {
        state.digits = std::string(1, digit);
        row = RowOfPort(model, state.digits);
    }
    if (row) state.view.selected = *row;
}

}  // namespace

KeyOutcome OnKey(const KeyState& state, Key key, const Model& model,
                 std::chrono::steady_clock::time_point now) {
    KeyOutcome out{.state = state};
    ViewState& view = out.state.view;
    switch (key.named) {
        case Key::Named::Up:
            if (view.selected > 0) --view.selected;
            return out;
        case Key::Named::Down:
            if (view.selected + 1 < model.rows.size()) ++view.selected;
            return out;
        case Key::Named::Enter:
            if (view.selected < model.rows.size()) {
                view.traffic_port =
                    std::next(model.rows.begin(), static_cast<std::ptrdiff_t>(view.selected))
                        ->first;
            }
            view.traffic_open = true;
            view.traffic_back = 0;
            view.help = false;
            return out;
        case Key::Named::PageUp:
            view.traffic_back += view.traffic_page;
            return out;
        case Key::Named::PageDown:
            view.traffic_back -= std::min(view.traffic_back, view.traffic_page);
            return out;
        case Key::Named::Home:
            // As far back as there is: the layout keeps it to the oldest.
            view.traffic_back = std::numeric_limits<std::size_t>::max();
            return out;
        case Key::Named::End:
            view.traffic_back = 0;
            return out;
        case Key::Named::None:
            break;
    }
    switch (key.character) {
        case 'q':
        case kEscape:
            if (view.help) {
                view.help = false;
            } else if (view.traffic_open) {
                view.traffic_open = false;
                view.traffic_back = 0;
            } else {
                out.quit = true;
            }
            break;
        case '\n':
        case '\r':
            return OnKey(state, {.named = Key::Named::Enter}, model, now);
        case 'h':
            view.hex = !view.hex;
            break;
        case 'p':
            view.paused = !view.paused;
            out.release_held = !view.paused;
            break;
        case 'c':
            out.clear_traffic = true;
            break;
        case '?':
            view.help = !view.help;
            break;
        default:
            if (key.character >= '0' && key.character <= '9') {
                TypeDigit(out.state, key.character, model, now);
            }
            break;
    }
    return out;
}

}  // namespace portbios::monitor
