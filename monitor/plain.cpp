/*
 * Turns the feed's messages into single lines of text. PlainLine tries the message kinds in turn
 * and builds the line from WallText's time, HexText's bytes and SafeText's showing of what came
 * from outside. Names, event details and pair texts are held to ASCII whatever the charset; only a
 * block's own bytes follow the caller's choice. WallText and HexText serve the screen's traffic
 * view as well.
 */
#include "monitor/plain.h"

#include <algorithm>
#include <chrono>

#include "portbios/base/utc_time.h"

namespace portbios::monitor {

std::string WallText(std::int64_t wall_ms) {
    // The feed's milliseconds reach further than the clock's finer ticks
    // (about the years 1677 to 2262): a time beyond is shown at the end of
    // the clock's range rather than overflowing into another.
    using Clock = std::chrono::system_clock;
    // Rounded up, into the range: rounding down could give a millisecond just before the clock's
    // first tick, which would overflow when converted back.
    constexpr std::int64_t kEarliestMs =
        std::chrono::ceil<std::chrono::milliseconds>(Clock::time_point::min().time_since_epoch())
            .count();
    // Rounded down, for the same reason at the other end.
    constexpr std::int64_t kLatestMs =
        std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max().time_since_epoch())
            .count();
    const std::int64_t shown_ms = std::clamp(wall_ms, kEarliestMs, kLatestMs);
    // The clamp has to come before this conversion, which multiplies the milliseconds into the
    // clock's ticks.
    return Iso8601Utc(Clock::time_point(std::chrono::milliseconds(shown_ms)));
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        // A blank goes before every byte but the first, so n bytes give 3n - 1 characters and an
        // empty block gives an empty string.
        if (!text.empty()) text += ' ';
        // The high four bits come first: 0x4B gives '4', then 'B'.
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

std::optional<std::string> PlainLine(const feed::Message& message, glyphs::Charset charset) {
    if (const auto* t = std::get_if<feed::Traffic>(&message)) {
        return WallText(t->at.wall_ms) + " port " + std::to_string(t->port) +
               (t->direction == feed::Direction::Transmit ? " td " : " rd ") +
               glyphs::SafeText(
                   {reinterpret_cast<const std::uint8_t*>(t->program.data()), t->program.size()},
                   glyphs::Charset::kAscii) +
               " " + std::to_string(t->bytes.size()) +
               (t->bytes.size() == 1 ? " byte: " : " bytes: ") + HexText(t->bytes) + "  |" +
               glyphs::SafeText(t->bytes, charset) + "|";
    }
    if (const auto* e = std::get_if<feed::Event>(&message)) {
        std::string line = WallText(e->at.wall_ms) + " port " + std::to_string(e->port) + " " +
                           glyphs::SafeText({reinterpret_cast<const std::uint8_t*>(e->kind.data()),
                                             e->kind.size()},
                                            glyphs::Charset::kAscii);
        // Without a detail the line ends at the kind, with no trailing blank.
        if (!e->detail.empty()) {
            line += ' ';
            line += glyphs::SafeText(
                {reinterpret_cast<const std::uint8_t*>(e->detail.data()), e->detail.size()},
                glyphs::Charset::kAscii);
        }
        return line;
    }
    if (const auto* p = std::get_if<feed::PairLine>(&message)) {
        const auto safe = [](const std::string& text) {
            return glyphs::SafeText(
                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                glyphs::Charset::kAscii);
        };
        return "pair " + safe(p->name) + ": " + safe(p->text);
    }
    if (const auto* d = std::get_if<feed::Dropped>(&message)) {
        return "dropped " + std::to_string(d->messages) + " messages (" + std::to_string(d->bytes) +
               " bytes of traffic) so far";
    }
    return std::nullopt;
}

}  // namespace portbios::monitor
