// What the full-screen view's keys do, kept apart from curses so that it can
// be tested: a key and the view's state go in, the new state and what the
// view must then do come out.
//
//   Up, Down    select the row above or below
//   Enter       open the selected port's traffic (and close the help)
//   0-9         select a port by its number; digits typed within a second of
//               each other make one number, and a digit that makes no port
//               of the rows starts a new number
//   PgUp PgDn   scroll the traffic a page back or on
//   Home End    the traffic's oldest lines, its newest
//   h p c ?     hex or characters, pause (and go on), clear the traffic, help
//   q, Escape   close the traffic or the help; quit when neither is open
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "monitor/screen.h"

namespace portbios::monitor {

// A key as the view reads it: one of the keys that have no character, or a
// character (0 for everything else: a resize, another function key).
struct Key {
    enum class Named : std::uint8_t { None, Up, Down, Enter, PageUp, PageDown, Home, End };
    Named named = Named::None;
    char character = 0;
};

// What the keys move: the view, and the port number being typed.
struct KeyState {
    ViewState view;
    std::string digits;
    std::chrono::steady_clock::time_point digits_at{};  // when its last digit came

    bool operator==(const KeyState&) const = default;
};

struct KeyOutcome {
    KeyState state;
    bool quit = false;
    // The traffic of `state.view.traffic_port` is to be cleared.
    bool clear_traffic = false;
    // The view goes on after a pause: what was held comes into it.
    bool release_held = false;
};

// `key`, pressed at `now`, on `state` over the rows of `model`.
KeyOutcome OnKey(const KeyState& state, Key key, const Model& model,
                 std::chrono::steady_clock::time_point now);

}  // namespace portbios::monitor
