// A channel's character format in a tty's termios and back. A pty keeps
// 8N1 whatever it is told, so only these pure functions show that word
// length, parity and stop bits reach the termios bits a real UART acts on.
#include <gtest/gtest.h>
#include <termios.h>

#include "portbios/termios/termios_codec.h"

namespace portbios {
namespace tty_termios_test {
namespace {

constexpr tcflag_t kFormatBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

struct FormatRow {
    const char* name;
    std::uint8_t data_bits;
    Parity parity;
    StopBits stop_bits;
    tcflag_t cflag;  // its bits of kFormatBits
};

// Every word length, every parity and both stop bit counts, each more than
// once; no mark or space parity (the port BIOS has none).
constexpr FormatRow kFormats[] = {
    {"5N1", 5, Parity::None, StopBits::One, CS5},
    {"5E2", 5, Parity::Even, StopBits::Two, CS5 | PARENB | CSTOPB},
    {"6O1", 6, Parity::Odd, StopBits::One, CS6 | PARENB | PARODD},
    {"6N2", 6, Parity::None, StopBits::Two, CS6 | CSTOPB},
    {"7E1", 7, Parity::Even, StopBits::One, CS7 | PARENB},
    {"7O2", 7, Parity::Odd, StopBits::Two, CS7 | PARENB | PARODD | CSTOPB},
    {"8N1", 8, Parity::None, StopBits::One, CS8},
    {"8O1", 8, Parity::Odd, StopBits::One, CS8 | PARENB | PARODD},
    {"8E1", 8, Parity::Even, StopBits::One, CS8 | PARENB},
    {"8E2", 8, Parity::Even, StopBits::Two, CS8 | PARENB | CSTOPB},
};

TEST(TtyTermios, ACharacterFormatIsItsTermiosBitsAndReadsBackTheSame) {
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.name);
        const LineSettings line{.rate_index = kRateIndex9600,
                                .data_bits = row.data_bits,
                                .parity = row.parity,
                                .stop_bits = row.stop_bits};
        // From a tty that held nothing, and from one that held every format
        // bit (mark parity included): the same bits come out.
        termios clear{};
        termios full{};
        full.c_cflag = kFormatBits | CREAD | CLOCAL;
        full.c_iflag = INPCK | IXON;
        for (termios* held : {&clear, &full}) {
            const tcflag_t other_cflag = held->c_cflag & ~kFormatBits;
            const tcflag_t other_iflag = held->c_iflag & ~static_cast<tcflag_t>(INPCK);
            PutCharacterFormat(*held, line);
            EXPECT_EQ(held->c_cflag & kFormatBits, row.cflag);
            EXPECT_EQ(held->c_cflag & ~kFormatBits, other_cflag) << "other bits kept";
            // The parity bit is checked only where there is one.
            EXPECT_EQ((held->c_iflag & INPCK) != 0, row.parity != Parity::None);
            EXPECT_EQ(held->c_iflag & ~static_cast<tcflag_t>(INPCK), other_iflag);
            EXPECT_EQ(held->c_iflag & ISTRIP, 0u) << "eight bits come through";
        }

        termios read_back{};
        read_back.c_cflag = row.cflag;
        EXPECT_EQ(SettingsOf(read_back, 9600), line);
    }
}

}  // namespace
}  // namespace tty_termios_test
}  // namespace portbios
