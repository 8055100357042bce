// Words and bits of the serial vocabulary that travel both ways: modem
// inputs and the modem status byte, parities and their names.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "portbios/serial/line_settings.h"
#include "portbios/serial/line_signals.h"
#include "portbios/serial/register_bits.h"

namespace serial_vocabulary_test {
namespace {

using portbios::ModemInputs;
using portbios::Parity;
namespace modem_status = portbios::modem_status;

TEST(ModemInputs, FromBitsAndBackBothWays) {
    // Each input by its own bit.
    EXPECT_EQ(ModemInputs::FromBits(modem_status::kCts), (ModemInputs{.cts = true}));
    EXPECT_EQ(ModemInputs::FromBits(modem_status::kDsr), (ModemInputs{.dsr = true}));
    EXPECT_EQ(ModemInputs::FromBits(modem_status::kRi), (ModemInputs{.ri = true}));
    EXPECT_EQ(ModemInputs::FromBits(modem_status::kDcd), (ModemInputs{.dcd = true}));
    // Every byte: its upper half is the inputs, its changes are not.
    for (unsigned byte = 0; byte <= 0xFF; ++byte) {
        const auto bits = static_cast<std::uint8_t>(byte);
        EXPECT_EQ(ModemInputs::FromBits(bits).Bits(), bits & ~modem_status::kChanges) << byte;
    }
    // Every set of inputs comes back from its bits.
    for (unsigned set = 0; set < 16; ++set) {
        const ModemInputs inputs{.cts = (set & 1) != 0,
                                 .dsr = (set & 2) != 0,
                                 .ri = (set & 4) != 0,
                                 .dcd = (set & 8) != 0};
        EXPECT_EQ(ModemInputs::FromBits(inputs.Bits()), inputs) << set;
    }
}

TEST(ParityName, EachParityByItsWordAndBack) {
    for (const Parity parity : {Parity::None, Parity::Odd, Parity::Even}) {
        EXPECT_EQ(portbios::ParityNamed(portbios::ParityName(parity)), parity);
    }
    EXPECT_STREQ(portbios::ParityName(Parity::Odd), "odd");
    for (const char* other : {"", "Odd", "mark", "o", "none "}) {
        EXPECT_EQ(portbios::ParityNamed(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace serial_vocabulary_test
