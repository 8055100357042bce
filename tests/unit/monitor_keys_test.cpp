// The full-screen view's keys: each key on a given state, as a table of the
// state before and after.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "monitor/keys.h"
#include "monitor/screen.h"

namespace monitor_keys_test {
namespace {

using portbios::monitor::Key;
using portbios::monitor::KeyState;
using portbios::monitor::Model;
using portbios::monitor::OnKey;
using portbios::monitor::ViewState;
using Time = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// Rows for ports 0, 1, 2, 8, 10 and 12: indexes 0 to 5.
Model SixPorts() {
    // The port numbers leave gaps, so an index and its port differ from the fourth row on: index 3
    // is port 8 and index 5 is port 12. A selection that mixed up the two would show in the table.
    Model model;
    for (std::uint16_t port : {0, 1, 2, 8, 10, 12}) model.rows[port].status.port = port;
    return model;
}

// Sets the character alone; `named` keeps its default, as both members do in the table's Key{}.
Key Char(char c) {
    return {.character = c};
}

// An hour past the clock's epoch, so that the default digits_at, Time{}, lies far more than a
// second back.
const Time kAt = Time{} + std::chrono::hours(1);

// The digits stay empty and their time at Time{}, so a case built with this also checks that the
// key left no number begun.
KeyState Viewing(const ViewState& view) {
    KeyState state;
    state.view = view;
    return state;
}

KeyState Selected(std::size_t index, std::string digits = "", Time digits_at = Time{}) {
    KeyState state;
    state.view.selected = index;
    state.digits = std::move(digits);
    state.digits_at = digits_at;
    return state;
}

// The states are whole ones, so a key must also leave alone what its case does not name. The flags
// default to false and are given by position: "false, false, true" asks for release_held only.
struct Case {
    const char* name;
    KeyState before;
    Key key;
    KeyState after;
    bool quit = false;
    bool clear_traffic = false;
    bool release_held = false;
};

TEST(MonitorKeys, EachKeyMovesTheStateAsItSays) {
    const ViewState traffic_of_8{.selected = 3, .traffic_open = true, .traffic_port = 8};
    // The traffic of port 8 scrolled back `back` lines, ten a page.
    const auto back = [](std::size_t lines) {
        // No layout runs in this test, so the page size that PgUp and PgDn step by is set by hand.
        return Viewing({.selected = 3,
                        .traffic_open = true,
                        .traffic_port = 8,
                        .traffic_back = lines,
                        .traffic_page = 10});
    };
    // With the traffic open, q closes it, puts the scroll back to 0 and does not quit; with
    // nothing open it quits. PgDn from 4 lines back stops at 0, as a page of 10 would take the
    // unsigned count below zero. Digits run on while they come within a second: "1" and then 2
    // after 900 ms make 12, index 5, but after 1100 ms make 2, index 2. "8" and then 1 would make
    // 81, which no row has, so the number starts again as 1. A lone 5 is kept as typed though it
    // selects nothing.
    const std::vector<Case> cases = {
        {"q closes the traffic", back(12), Char('q'),
         Viewing({.selected = 3, .traffic_port = 8, .traffic_page = 10})},
        {"Escape closes the help first", Viewing({.traffic_open = true, .help = true}), Char(27),
         Viewing({.traffic_open = true})},
        {"PgUp scrolls the traffic a page back", back(5), {.named = Key::Named::PageUp}, back(15)},
        {"PgDn a page on", back(15), {.named = Key::Named::PageDown}, back(5)},
        {"PgDn stops at the newest", back(4), {.named = Key::Named::PageDown}, back(0)},
        {"Home goes to the oldest (the layout keeps it within the lines)",
         back(4),
         {.named = Key::Named::Home},
         back(std::numeric_limits<std::size_t>::max())},
        {"End to the newest", back(40), {.named = Key::Named::End}, back(0)},
        {"Enter shows the newest traffic", back(40), {.named = Key::Named::Enter}, back(0)},
        {"p goes on after a pause, and what was held comes", Viewing({.paused = true}), Char('p'),
         Viewing({}), false, false, true},
        {"q quits", Selected(2), Char('q'), Selected(2), true},
        {"Escape quits", Selected(2), Char(27), Selected(2), true},
        {"Up selects the row above", Selected(2), {.named = Key::Named::Up}, Selected(1)},
        {"Up stops at the first row", Selected(0), {.named = Key::Named::Up}, Selected(0)},
        {"Down selects the row below", Selected(4), {.named = Key::Named::Down}, Selected(5)},
        {"Down stops at the last row", Selected(5), {.named = Key::Named::Down}, Selected(5)},
        {"Enter opens the selected port's traffic and closes the help",
         Viewing({.selected = 3, .help = true}),
         {.named = Key::Named::Enter},
         Viewing(traffic_of_8)},
        {"Return is Enter", Selected(3), Char('\r'), Viewing(traffic_of_8)},
        {"h shows characters instead of hex", Selected(0), Char('h'), Viewing({.hex = false})},
        {"p pauses", Selected(0), Char('p'), Viewing({.paused = true})},
        {"? shows the help", Selected(0), Char('?'), Viewing({.help = true})},
        {"c clears the traffic shown", Viewing(traffic_of_8), Char('c'), Viewing(traffic_of_8),
         false, true},
        {"a digit selects its port", Selected(0), Char('8'), Selected(3, "8", kAt)},
        {"a digit within a second runs on the number", Selected(1, "1", kAt - milliseconds(900)),
         Char('2'), Selected(5, "12", kAt)},
        {"a digit a second later starts a new number", Selected(1, "1", kAt - milliseconds(1100)),
         Char('2'), Selected(2, "2", kAt)},
        {"a digit that makes no port starts a new number", Selected(3, "8", kAt), Char('1'),
         Selected(1, "1", kAt)},
        {"a port that no row has leaves the selection", Selected(4), Char('5'),
         Selected(4, "5", kAt)},
        {"a key of no meaning (a resize) changes nothing", Selected(4, "1", kAt), Key{},
         Selected(4, "1", kAt)},
    };
    // Const and shared by the cases: a key cannot change the rows or traffic, so no case depends
    // on one before it.
    const Model model = SixPorts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each key is pressed at kAt, which is why a digit's expected state carries kAt as its
        // time.
        const auto outcome = OnKey(c.before, c.key, model, kAt);
        // The selection and the digits are compared singly first, so that a failure shows their
        // values; the whole state follows.
        EXPECT_EQ(outcome.state.view.selected, c.after.view.selected);
        EXPECT_EQ(outcome.state.digits, c.after.digits);
        EXPECT_EQ(outcome.state, c.after);
        // These come beside the state because they ask something of the caller: the model passed
        // in is const, so OnKey cannot itself clear the traffic or release what was held.
        EXPECT_EQ(outcome.quit, c.quit);
        EXPECT_EQ(outcome.clear_traffic, c.clear_traffic);
        EXPECT_EQ(outcome.release_held, c.release_held);
    }
}

}  // namespace
}  // namespace monitor_keys_test
