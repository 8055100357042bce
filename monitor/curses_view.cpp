/*
 * Runs the full-screen view in one loop: draw if something changed and the pace allows, sleep in
 * poll until the feed, a key or a due time, then take in messages and keys. Those change the model
 * and the view state and mark the picture dirty; the drawing waits for the top of a later pass, so
 * a burst of changes can share one frame. Once curses has started, each return from RunFullScreen
 * goes through EndCurses first.
 */
#include "monitor/curses_view.h"

#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "monitor/frame_pace.h"
#include "monitor/keys.h"
#include "monitor/screen.h"

namespace portbios::monitor {

bool StopRequested();  // main.cpp

namespace {

using SteadyClock = std::chrono::steady_clock;

// True from newterm until endwin. EndCurses runs both directly and at exit, and this keeps the
// second call from ending curses twice.
bool g_curses_on = false;

void EndCurses() {
    if (g_curses_on) {
        endwin();
        g_curses_on = false;
    }
}

// A key read by curses, as the key handling takes it.
Key KeyOf(int code) {
    switch (code) {
        case KEY_UP:
            return {.named = Key::Named::Up};
        case KEY_DOWN:
            return {.named = Key::Named::Down};
        case KEY_ENTER:
            return {.named = Key::Named::Enter};
        case KEY_PPAGE:
            return {.named = Key::Named::PageUp};
        case KEY_NPAGE:
            return {.named = Key::Named::PageDown};
        case KEY_HOME:
            return {.named = Key::Named::Home};
        case KEY_END:
            return {.named = Key::Named::End};
        default:
            break;
    }
    // Codes from 0x80 up that have no case above, KEY_RESIZE among them, become an empty key,
    // which OnKey ignores; the loop still redraws for them.
    if (code > 0 && code < 0x80) return {.character = static_cast<char>(code)};
    return {};
}

// Numbered from 1 because curses keeps pair 0 for the terminal's default colours.
enum Pair : short { kLitPair = 1, kEventPair, kTransmitPair, kReceivePair };

// Without colour no pair is used, since none has been set up: lit lamps and events stay bold,
// while dark, transmit and receive look normal.
attr_t AttrOf(Attr attr, bool colour) {
    switch (attr) {
        case Attr::Title:
            return A_BOLD;
        case Attr::Lit:
            return colour ? (COLOR_PAIR(kLitPair) | A_BOLD) : A_BOLD;
        case Attr::Dark:
            return colour ? A_DIM : A_NORMAL;
        case Attr::Selected:
            return A_REVERSE;
        case Attr::Event:
            return colour ? (COLOR_PAIR(kEventPair) | A_BOLD) : A_BOLD;
        case Attr::Transmit:
            return colour ? COLOR_PAIR(kTransmitPair) : A_NORMAL;
        case Attr::Receive:
            return colour ? COLOR_PAIR(kReceivePair) : A_NORMAL;
        case Attr::Normal:
            break;
    }
    return A_NORMAL;
}

void Paint(const Grid& grid, bool colour) {
    for (std::size_t y = 0; y < grid.size(); ++y) {
        move(static_cast<int>(y), 0);
        for (std::size_t x = 0; x < grid[y].size(); ++x) {
            const Cell& cell = grid[y][x];
            // Every cell, the last of the last line too: curses writes that
            // one without scrolling the terminal, and a cell left out would
            // keep what an earlier picture had there.
            attrset(AttrOf(cell.attr, colour));
            addstr(cell.glyph.c_str());
        }
    }
    attrset(A_NORMAL);
    refresh();  // curses writes only the cells that changed
}

}  // namespace

int RunFullScreen(FeedLink& link, glyphs::Charset charset, bool wants_colour) {
    // Unlike initscr, which exits the program on failure, newterm returns null, so the reason can
    // be printed.
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        std::fprintf(stderr,
                     "portbios-monitor: this terminal cannot take a full-screen view "
                     "(TERM=%s); try --plain\n",
                     std::getenv("TERM") != nullptr ? std::getenv("TERM") : "");
        return 1;
    }
    set_term(screen);
    g_curses_on = true;
    std::atexit(EndCurses);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // With no key waiting getch returns ERR at once, which ends the key loop below; the waiting is
    // left to poll.
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    const bool colour = wants_colour && has_colors();
    if (colour) {
        start_color();
        // Lets the pairs below take -1, the terminal's own background.
        use_default_colors();
        init_pair(kLitPair, COLOR_GREEN, -1);
        init_pair(kEventPair, COLOR_YELLOW, -1);
        init_pair(kTransmitPair, COLOR_CYAN, -1);
        init_pair(kReceivePair, COLOR_MAGENTA, -1);
    }

    Model model;
    KeyState keys;
    // A reference into keys, so it shows the new state after each assignment to keys below.
    ViewState& view = keys.view;
    bool dirty = true;
    bool lamp_changed = false;  // among what is not drawn yet
    FramePace pace(SteadyClock::now());
    std::vector<feed::Message> messages;
    // The first frame, every row, was read with the subscription.
    if (link.ReadAvailable(messages, SteadyClock::now()) == FeedLink::Read::Gone) {
        // Curses ends before the message is printed, so that it lands on the ordinary screen.
        EndCurses();
        std::fprintf(stderr, "portbios-monitor: %s\n", link.why().c_str());
        return 1;
    }
    for (const feed::Message& message : messages) model.Apply(message);
    while (!StopRequested()) {
        const auto now = SteadyClock::now();
        // The pace is asked only when there is something to draw, because a Take that says yes
        // spends a frame.
        if (dirty && pace.Take(now, lamp_changed)) {
            int height = 0;
            int width = 0;
            getmaxyx(stdscr, height, width);
            Paint(Layout(model, view, width, height, charset), colour);
            dirty = false;
            lamp_changed = false;
        }
        // The earliest due time, a frame held back or a new try at the daemon; with neither, the
        // maximum stands and poll waits without limit.
        auto wake = SteadyClock::time_point::max();
        if (dirty) wake = pace.NextFrame(now, lamp_changed);
        if (link.waiting()) wake = std::min(wake, link.NextTry());
        int timeout_ms = -1;
        if (wake != SteadyClock::time_point::max()) {
            // The cast cuts off the fraction, so one is added: 12.7 ms becomes 13, not 12.
            // Otherwise poll could wake just before the due time and the loop would spin with a
            // timeout of 0.
            timeout_ms = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1));
        }
        pollfd entries[2] = {{link.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(entries, 2, timeout_ms) < 0 && errno != EINTR) break;
        messages.clear();
        if (link.waiting()) {
            // A new daemon's rows replace the old one's: its adapter may
            // have other ports.
            if (link.TryAgain(messages, SteadyClock::now())) {
                model.rows.clear();
                model.daemon_gone = false;
                dirty = true;
            }
        } else if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // Messages read before the daemon went are still applied below.
            if (link.ReadAvailable(messages, SteadyClock::now()) == FeedLink::Read::Gone) {
                model.daemon_gone = true;
                dirty = true;
            }
        }
        for (const feed::Message& message : messages) {
            // Asked before Apply, while the model still has the old lamps to compare with; the
            // flag gathers over messages until a frame is drawn.
            lamp_changed |= ChangesLamps(model, message);
            model.Apply(message, !view.paused);
        }
        dirty |= !messages.empty();
        // Keys, and a resize (curses turns SIGWINCH into KEY_RESIZE).
        bool quit = false;
        for (int code = getch(); code != ERR && !quit; code = getch()) {
            dirty = true;
            KeyOutcome outcome = OnKey(keys, KeyOf(code), model, SteadyClock::now());
            keys = std::move(outcome.state);
            // The port is read from the state OnKey has just returned.
            if (outcome.clear_traffic) model.traffic[view.traffic_port].clear();
            if (outcome.release_held) model.ReleaseHeld();
            quit = outcome.quit;
        }
        if (quit) break;
    }
    EndCurses();
    return 0;
}

}  // namespace portbios::monitor
