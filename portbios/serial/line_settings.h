// A line's character format and rate, and the two codings in which the
// programs name them: the standard initialization byte (0x00) and the
// extended codes (0x04, read back by 0x0C).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace portbios {

enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2 };

// A parity by the word that names it wherever it is written or shown:
// "none", "odd", "even" (a configuration, the status, the served port's
// notes). ParityNamed takes only those words.
const char* ParityName(Parity parity);
std::optional<Parity> ParityNamed(std::string_view name);
enum class StopBits : std::uint8_t { One = 0, Two = 1 };

// Rates by their index in the extended codes: twelve ascending up to 115200,
// then five slow or odd rates that were added behind them, so that the first
// twelve indices kept their meaning.
inline constexpr std::array<std::uint32_t, 18> kRatesBaud = {
    110,   150,   300,   600,    1200, 2400, 4800, 9600, 19200,
    38400, 57600, 76800, 115200, 50,   75,   134,  200,  1800};
inline constexpr std::uint8_t kRateIndex9600 = 7;

struct LineSettings {
    std::uint8_t rate_index = kRateIndex9600;
    std::uint8_t data_bits = 8;  // 5 to 8
    Parity parity = Parity::None;
    StopBits stop_bits = StopBits::One;

    bool operator==(const LineSettings&) const = default;

    bool Valid() const {
        return rate_index < kRatesBaud.size() && data_bits >= 5 && data_bits <= 8;
    }
    std::uint32_t rate_baud() const { return kRatesBaud[rate_index]; }
    // Start bit, data bits, parity bit and stop bits.
    unsigned BitsPerCharacter() const;
    // How long `characters` take on the line at this rate, rounded up.
    std::chrono::nanoseconds TimeFor(std::size_t characters) const;
};

// Bits 1-0 word length 5 to 8, bit 2 two stop bits, bits 4-3 parity (01 odd,
// 11 even, else none), bits 7-5 rate. Every byte names some settings.
LineSettings FromInitByte(std::uint8_t init);

// The extended codes, each in a register of its own.
struct ExtendedCodes {
    std::uint8_t parity = 0;       // 0 none, 1 odd, 2 even
    std::uint8_t stop_bits = 0;    // 0 one, 1 two
    std::uint8_t word_length = 0;  // 0 to 3 for 5 to 8 data bits
    std::uint8_t rate_index = 0;   // into kRatesBaud

    bool operator==(const ExtendedCodes&) const = default;
};

// Nullopt when a code is out of its range.
std::optional<LineSettings> FromExtendedCodes(const ExtendedCodes& codes);
ExtendedCodes ToExtendedCodes(const LineSettings& settings);

}  // namespace portbios
