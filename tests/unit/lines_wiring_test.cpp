// What crosses the default adapter's cables and loopback plugs: data, the
// modem lines with their change bits, and breaks.
#include "portbios/serial/register_bits.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace lines_wiring_test {
namespace {

using namespace std::chrono_literals;

TEST_F(AdapterTest, EachPortsDataArrivesAtItsFarEndOnly) {
    struct Row {
        std::uint16_t sender;
        std::uint16_t receiver;
    };
    const Row rows[] = {
        {0, 1}, {1, 0}, {2, 3},   {3, 2},   {4, 5},   {5, 4},   {6, 7},   {7, 6},
        {8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "port " << row.sender);
        Send(row.sender, "hi");
        for (std::uint16_t port = 0; port < 16; ++port) {
            EXPECT_EQ(Call(0x0A00, port).ax, port == row.receiver ? 2 : 0) << "at port " << port;
        }
        Call(0x0900, row.receiver);
    }
}

// Modem status bits, spelled short for the tables below.
constexpr std::uint8_t kCts = modem_status::kCts, kDsr = modem_status::kDsr,
                       kRi = modem_status::kRi, kDcd = modem_status::kDcd,
                       kCtsChanged = modem_status::kCtsChanged,
                       kDsrChanged = modem_status::kDsrChanged,
                       kRiEnded = modem_status::kRiTrailingEdge,
                       kDcdChanged = modem_status::kDcdChanged;

struct LinesRow {
    std::uint8_t written;  // BL of 0x05: DTR bit 0, RTS bit 1
    std::uint8_t seen;     // AL of the first 0x03 where the lines arrive
};

TEST_F(AdapterTest, ACableCarriesRtsToCtsAndDtrToDsrAndDcd) {
    // One row per cable, so that each starts with the lines up.
    const LinesRow rows[] = {
        {0, kCtsChanged | kDsrChanged | kDcdChanged},
        {1, kDsr | kDcd | kCtsChanged},
        {2, kCts | kDsrChanged | kDcdChanged},
        {3, kCts | kDsr | kDcd},
    };
    std::uint16_t writer = 0;
    for (const LinesRow& row : rows) {
        const auto far_end = static_cast<std::uint16_t>(writer + 1);
        SCOPED_TRACE(int{row.written});
        EXPECT_EQ(Al(Call(0x0501, writer, row.written)), kCts | kDsr | kDcd);  // its own stand
        EXPECT_EQ(Al(Call(0x0300, far_end)), row.seen);
        EXPECT_EQ(Al(Call(0x0300, far_end)), row.seen & ~modem_status::kChanges);
        writer = static_cast<std::uint16_t>(writer + 2);
    }
}

TEST_F(AdapterTest, ALoopbackPlugFeedsThePortsOwnLinesBack) {
    const LinesRow rows[] = {
        {0, kCtsChanged | kDsrChanged | kRiEnded | kDcdChanged},
        {1, kDsr | kRi | kDcd | kCtsChanged},
        {2, kCts | kDsrChanged | kRiEnded | kDcdChanged},
        {3, kCts | kDsr | kRi | kDcd},
    };
    for (const LinesRow& row : rows) {
        SCOPED_TRACE(int{row.written});
        EXPECT_EQ(Al(Call(0x0501, 12, row.written)), row.seen);  // 0x05 shows them at once
        EXPECT_EQ(Al(Call(0x0300, 12)), row.seen);
        Call(0x1100, 12);
    }
}

TEST_F(AdapterTest, RingReportsOnlyItsTrailingEdge) {
    Call(0x0501, 9, 0);
    Call(0x0300, 9);
    EXPECT_EQ(Al(Call(0x0501, 9, 3)),
              kCts | kDsr | kRi | kDcd | kCtsChanged | kDsrChanged | kDcdChanged);
}

TEST_F(AdapterTest, ModemChangesAreCounted) {
    Call(0x0501, 2, 0);  // CTS, DSR and DCD of port 3 drop
    Call(0x0501, 2, 3);  // and rise
    EXPECT_EQ(Call(0xF407, 3).ax, 6);
    EXPECT_EQ(Call(0xF407, 2).ax, 0);
    Call(0x0501, 11, 0);  // CTS, DSR, DCD and the end of RI
    EXPECT_EQ(Call(0xF407, 11).ax, 4);
}

TEST_F(AdapterTest, ABreakCrossesACableAndComesBackThroughAPlug) {
    struct Row {
        std::uint16_t sender;
        std::uint16_t receiver;
    };
    for (const Row row : {Row{4, 5}, Row{10, 10}}) {
        SCOPED_TRACE(row.sender);
        Call(0x0700, row.sender);
        EXPECT_EQ(Ah(Call(0x0300, row.receiver)), kIdle | line_status::kBreakReceived);
        EXPECT_EQ(Call(0xF405, row.receiver).ax, 1);
        if (row.sender != row.receiver) {
            EXPECT_EQ(Ah(Call(0x0300, row.sender)), kIdle);
        }
    }
}

TEST_F(AdapterTest, TheLoopbackSwitchTurnsTransmitBackFromTheCable) {
    ASSERT_TRUE(Port(0).SetLoopback(true, now_).done());
    Send(0, "me");
    EXPECT_EQ(Call(0x0A00, 0).ax, 2);
    EXPECT_EQ(Call(0x0A00, 1).ax, 0);
    ASSERT_TRUE(Port(0).SetLoopback(false, now_).done());
    Send(0, "you");
    EXPECT_EQ(Call(0x0A00, 1).ax, 3);
}

}  // namespace
}  // namespace lines_wiring_test
}  // namespace portbios::testing
