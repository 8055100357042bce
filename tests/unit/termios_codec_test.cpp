// The speed table, both ways: every rate the adapter has reaches its B
// constant and back, 76800 (which has none) neither, and a speed the adapter
// has not is no rate of it.
#include "portbios/termios/termios_codec.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace portbios {
namespace termios_codec_test {
namespace {

struct SpeedRow {
    std::uint32_t rate_baud;
    std::optional<speed_t> speed;  // none: the rate has no B constant
};

// In the order of kRatesBaud.
const SpeedRow kAdapterRates[] = {
    {110, B110},     {150, B150},           {300, B300},       {600, B600},     {1200, B1200},
    {2400, B2400},   {4800, B4800},         {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {76800, std::nullopt}, {115200, B115200}, {50, B50},       {75, B75},
    {134, B134},     {200, B200},           {1800, B1800},
};

// Rates and speeds the adapter has not: neither way.
const SpeedRow kOtherRates[] = {
    {0, B0},
    {230400, B230400},
    {460800, B460800},
    {12345, std::nullopt},
};

TEST(TermiosCodec, EveryRateOfTheAdapterIsItsSpeedBothWays) {
    std::vector<std::uint32_t> rows;
    for (const SpeedRow& row : kAdapterRates) rows.push_back(row.rate_baud);
    ASSERT_TRUE(std::equal(rows.begin(), rows.end(), kRatesBaud.begin(), kRatesBaud.end()))
        << "a row for every rate of the adapter";

    for (const SpeedRow& row : kAdapterRates) {
        SCOPED_TRACE(row.rate_baud);
        EXPECT_EQ(SpeedOf(row.rate_baud), row.speed);
        if (row.speed) {
            EXPECT_EQ(RateOf(*row.speed), row.rate_baud);
        }

        // Both directions set, or neither touched.
        termios mode{};
        cfsetispeed(&mode, B230400);
        cfsetospeed(&mode, B230400);
        EXPECT_EQ(PutSpeed(mode, row.rate_baud), row.speed.has_value());
        EXPECT_EQ(cfgetispeed(&mode), row.speed.value_or(B230400));
        EXPECT_EQ(cfgetospeed(&mode), row.speed.value_or(B230400));
    }
    for (const SpeedRow& row : kOtherRates) {
        SCOPED_TRACE(row.rate_baud);
        EXPECT_EQ(SpeedOf(row.rate_baud), std::nullopt);
        if (row.speed) {
            EXPECT_EQ(RateOf(*row.speed), std::nullopt);
        }
    }
}

// The character format both ways against the bits themselves, so that a
// swap made alike in both directions (odd for even) shows too. A pty's
// kernel holds it at CS8 without parity, so this is where its decoding is
// seen.
TEST(TermiosCodec, TheCharacterFormatIsItsFlagsBothWays) {
    struct Row {
        std::uint8_t data_bits;
        Parity parity;
        StopBits stop_bits;
        tcflag_t flags;
    };
    const Row rows[] = {
        {8, Parity::None, StopBits::One, CS8},
        {7, Parity::Even, StopBits::One, CS7 | PARENB},
        {7, Parity::Odd, StopBits::Two, CS7 | PARENB | PARODD | CSTOPB},
        {5, Parity::Odd, StopBits::One, CS5 | PARENB | PARODD},
        {6, Parity::None, StopBits::Two, CS6 | CSTOPB},
    };
    constexpr tcflag_t kFormat = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int{row.data_bits} << " " << int(row.parity));
        LineSettings line;
        line.data_bits = row.data_bits;
        line.parity = row.parity;
        line.stop_bits = row.stop_bits;
        termios mode{};
        mode.c_cflag = CMSPAR | CREAD;
        PutCharacterFormat(mode, line);
        EXPECT_EQ(mode.c_cflag & kFormat, row.flags);
        EXPECT_NE(mode.c_cflag & CREAD, 0u) << "other bits stay";

        termios held{};
        held.c_cflag = row.flags;
        const LineSettings read = SettingsOf(held, 9600);
        EXPECT_EQ(read.data_bits, row.data_bits);
        EXPECT_EQ(read.parity, row.parity);
        EXPECT_EQ(read.stop_bits, row.stop_bits);
    }
}

}  // namespace
}  // namespace termios_codec_test
}  // namespace portbios
