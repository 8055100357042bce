// What a tty's receiver delivers, told apart from the marks the driver puts
// in front of it.
//
// The tty is read with PARMRK: a character that came with a parity or
// framing error arrives as FF 00 c, a break as FF 00 00, and a true FF as
// FF FF; every other byte is itself. A mark may be split between two reads,
// so the decoder keeps what it has seen of one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace portbios {

struct TtyInput {
    enum class Kind : std::uint8_t { Character, Break };
    Kind kind = Kind::Character;
    std::uint8_t byte = 0;
    bool error = false;  // a parity or framing error in this character

    bool operator==(const TtyInput&) const = default;
};

class TtyInputDecoder {
public:
    // Appends to `out` what `bytes` complete.
    void Feed(std::span<const std::uint8_t> bytes, std::vector<TtyInput>& out);
    // Not inside a mark: up to the next FF, every byte is itself.
    bool plain() const { return state_ == State::Plain; }

private:
    enum class State : std::uint8_t { Plain, AfterFf, Marked };
    State state_ = State::Plain;
};

}  // namespace portbios
