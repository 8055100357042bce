/*
 * A three-state machine turns the byte stream into characters and breaks, one switch step per
 * byte. Its only memory between calls is state_, so a mark cut off at the end of one Feed is
 * finished by the next: FF 00 and then 41 give a single 41 with error set.
 */
#include "portbios/devices/tty/tty_input.h"

namespace portbios {
namespace {

constexpr std::uint8_t kMarkFirst = 0xFF;
constexpr std::uint8_t kMarkSecond = 0x00;

}  // namespace

void TtyInputDecoder::Feed(std::span<const std::uint8_t> bytes, std::vector<TtyInput>& out) {
    for (const std::uint8_t byte : bytes) {
        switch (state_) {
            case State::Plain:
                if (byte == kMarkFirst) {
                    state_ = State::AfterFf;
                } else {
                    out.push_back({.kind = TtyInput::Kind::Character, .byte = byte});
                }
                break;
            case State::AfterFf:
                if (byte == kMarkSecond) {
                    state_ = State::Marked;
                } else {
                    // FF FF is a true FF; the driver writes nothing else
                    // after FF, but take what it gives as data.
                    out.push_back({.kind = TtyInput::Kind::Character, .byte = byte});
                    state_ = State::Plain;
                }
                break;
            case State::Marked:
                if (byte == 0) {
                    // A NUL that came with a parity error arrives as the same FF 00 00, so it is
                    // reported as a break too.
                    out.push_back({.kind = TtyInput::Kind::Break});
                } else {
                    out.push_back({.kind = TtyInput::Kind::Character, .byte = byte, .error = true});
                }
                state_ = State::Plain;
                break;
        }
    }
}

}  // namespace portbios
