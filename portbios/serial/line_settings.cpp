/*
 * Converts line settings between the program's two codings and the form the rest of the code uses,
 * names parities, and works out how long characters take on the wire. Both decoders end in the
 * same LineSettings, whose rate is an index into kRatesBaud rather than a baud figure. Encoding
 * and timing rely on settings for which Valid() holds.
 */
#include "portbios/serial/line_settings.h"

namespace portbios {
namespace {

// The standard initialization byte's rate field, code 0 first. Code 0 names
// 19200 here: 110 baud is reached through the extended codes.
constexpr std::array<std::uint8_t, 8> kInitByteRateIndex = {8, 1, 2, 3, 4, 5, 6, 7};

constexpr std::uint8_t kInitWordLengthMask = 0x03;
constexpr std::uint8_t kInitTwoStopBits = 0x04;
constexpr std::uint8_t kInitParityMask = 0x18;
constexpr std::uint8_t kInitParityOdd = 0x08;
constexpr std::uint8_t kInitParityEven = 0x18;
constexpr unsigned kInitRateShift = 5;

// Every parity by its name, in the order of the enum.
constexpr std::array<const char*, 3> kParityNames = {"none", "odd", "even"};

}  // namespace

// A value outside the enum reads as "none" instead of indexing past the table.
const char* ParityName(Parity parity) {
    const auto index = static_cast<std::size_t>(parity);
    return index < kParityNames.size() ? kParityNames[index] : kParityNames[0];
}

std::optional<Parity> ParityNamed(std::string_view name) {
    for (std::size_t index = 0; index < kParityNames.size(); ++index) {
        if (name == kParityNames[index]) return static_cast<Parity>(index);
    }
    return std::nullopt;
}

// Eight data bits, no parity and one stop bit make 1 + 8 + 0 + 1 = 10.
unsigned LineSettings::BitsPerCharacter() const {
    return 1u + data_bits + (parity == Parity::None ? 0u : 1u) +
           (stop_bits == StopBits::Two ? 2u : 1u);
}

std::chrono::nanoseconds LineSettings::TimeFor(std::size_t characters) const {
    constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
    const std::uint64_t bits = static_cast<std::uint64_t>(characters) * BitsPerCharacter();
    const std::uint64_t rate = rate_baud();
    // Adding rate - 1 before dividing rounds up, so a wait is never shorter than the characters
    // need. One 10-bit character at 9600 baud takes 1041666.67 ns and gives 1041667.
    return std::chrono::nanoseconds((bits * kNanosPerSecond + rate - 1) / rate);
}

// Example: 0xE3 has word length bits 3, so 8 data bits, one stop bit, no parity, and rate field 7,
// which is index 7, 9600 baud.
LineSettings FromInitByte(std::uint8_t init) {
    LineSettings settings;
    settings.data_bits = static_cast<std::uint8_t>(5 + (init & kInitWordLengthMask));
    settings.stop_bits = (init & kInitTwoStopBits) != 0 ? StopBits::Two : StopBits::One;
    switch (init & kInitParityMask) {
        case kInitParityOdd:
            settings.parity = Parity::Odd;
            break;
        case kInitParityEven:
            settings.parity = Parity::Even;
            break;
        default:  // 00, and 10, which names no parity
            settings.parity = Parity::None;
            break;
    }
    // The top three bits of a byte give 0 to 7, so the lookup stays inside the eight entries.
    settings.rate_index = kInitByteRateIndex[init >> kInitRateShift];
    return settings;
}

std::optional<LineSettings> FromExtendedCodes(const ExtendedCodes& codes) {
    // These checks must come before the casts below, which would turn any number into an enum
    // value, and before the rate index is used to look up a rate.
    if (codes.parity > 2 || codes.stop_bits > 1 || codes.word_length > 3 ||
        codes.rate_index >= kRatesBaud.size()) {
        return std::nullopt;
    }
    return LineSettings{.rate_index = codes.rate_index,
                        .data_bits = static_cast<std::uint8_t>(5 + codes.word_length),
                        .parity = static_cast<Parity>(codes.parity),
                        .stop_bits = static_cast<StopBits>(codes.stop_bits)};
}

// The inverse of FromExtendedCodes. The data bits must be 5 to 8: fewer than 5 would wrap around
// in the unsigned byte.
ExtendedCodes ToExtendedCodes(const LineSettings& settings) {
    return {.parity = static_cast<std::uint8_t>(settings.parity),
            .stop_bits = static_cast<std::uint8_t>(settings.stop_bits),
            .word_length = static_cast<std::uint8_t>(settings.data_bits - 5),
            .rate_index = settings.rate_index};
}

}  // namespace portbios
