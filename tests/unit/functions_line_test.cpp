// The line group: what one program sets, another reads back.
#include "portbios/serial/register_bits.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace functions_line_test {
namespace {

using namespace std::chrono_literals;

// 0x0C's BX (parity, stop bits) and CX (word length, rate index).
struct Codes {
    std::uint16_t bx;
    std::uint16_t cx;
};

TEST_F(AdapterTest, InitializeByteReadsBackAsExtendedCodes) {
    struct Row {
        std::uint8_t init;
        Codes codes;
    };
    const Row rows[] = {
        {0xE3, {0x0000, 0x0307}},  // 8N1 9600
        {0x9E, {0x0201, 0x0204}},  // 7E2 1200
        {0x00, {0x0000, 0x0008}},  // 5N1, rate code 0 is 19200
        {0x0B, {0x0100, 0x0308}},  // 8O1
        {0x10, {0x0000, 0x0008}},  // parity code 10 is none
        {0x3F, {0x0201, 0x0301}},  // 8E2 150
        {0xC5, {0x0001, 0x0106}},  // 6N2 4800
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "AL " << std::hex << int{row.init});
        EXPECT_EQ(Call(Word(0x00, row.init), 6).ax, Word(kIdle, kCableInputs));
        const wire::CpuRegisters report = Call(0x0C00, 6);
        EXPECT_EQ(report.bx, row.codes.bx);
        EXPECT_EQ(report.cx, row.codes.cx);
    }
}

TEST_F(AdapterTest, ExtendedInitializeReadsBack) {
    const Codes rows[] = {
        {0x0101, 0x020C},  // odd, two stop bits, 7 bits, 115200
        {0x0200, 0x0311},  // even, one, 8, 1800 (the last rate)
        {0x0000, 0x0000},  // none, one, 5, 110
        {0x0001, 0x010D},  // none, two, 6, 50
    };
    for (const Codes& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.bx << " " << row.cx);
        EXPECT_EQ(Call(0x0400, 4, row.bx, row.cx).ax, Word(kIdle, kCableInputs));
        const wire::CpuRegisters report = Call(0x0C00, 4);
        EXPECT_EQ(report.bx, row.bx);
        EXPECT_EQ(report.cx, row.cx);
        EXPECT_EQ(report.ax, 0x0000);  // no flow control
    }
    EXPECT_EQ(Call(0x0C00, 5).cx, 0x0307);  // the far end keeps its own
}

TEST_F(AdapterTest, ExtendedInitializeHoldsAndEndsABreak) {
    Call(0x0401, 4, 0x0000, 0x0307);
    EXPECT_EQ(Ah(Call(0x0300, 5)), kIdle | line_status::kBreakReceived);
    EXPECT_EQ(Call(0xF405, 5).ax, 1);

    Send(4, "held");
    Elapse(10s);
    EXPECT_EQ(Call(0x0A00, 5).ax, 0);
    Call(0x0400, 4, 0x0000, 0x0307);
    Elapse(Port(4).line_settings().TimeFor(4));
    EXPECT_EQ(Call(0x0A00, 5).ax, 4);
}

TEST_F(AdapterTest, ModemControlWritesAndReadsTheLines) {
    for (std::uint8_t lines : {0, 1, 2, 3}) {
        SCOPED_TRACE(int{lines});
        const wire::CpuRegisters written = Call(0x0501, 10, Word(0x77, lines));
        EXPECT_EQ(written.bx, Word(0x77, lines));
        const wire::CpuRegisters read = Call(0x0500, 10, 0x7700);
        EXPECT_EQ(read.bx, Word(0x77, lines));
        EXPECT_EQ(Ah(read), kIdle);
    }
}

TEST_F(AdapterTest, SendBreakRunsForItsLengthAndDataWaitsBehindIt) {
    struct Row {
        const char* name;
        std::uint16_t ax;
        std::uint16_t bx;
        std::chrono::milliseconds length;
    };
    const Row rows[] = {
        {"default length", 0x0700, 0x5A5A, 250ms},
        {"in units of 10 ms", 0x0701, 100, 1000ms},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Call(0x0300, 7);
        EXPECT_EQ(Ah(Call(row.ax, 6, row.bx)), kIdle);
        EXPECT_EQ(adapter_.NextDeadline(), now_ + row.length);
        EXPECT_EQ(Ah(Call(0x0300, 7)), kIdle | line_status::kBreakReceived);

        Queue(6, "after");
        Elapse(row.length - 1ms);
        EXPECT_EQ(Call(0x0A00, 7).ax, 0);
        // The break ends, then the characters take their time.
        Elapse(1ms + Port(6).line_settings().TimeFor(5));
        EXPECT_EQ(Call(0x0A00, 7).ax, 5);
        EXPECT_FALSE(adapter_.NextDeadline().has_value());
        Call(0x0900, 7);
    }
}

TEST_F(AdapterTest, BreakOfNoLengthSendsNone) {
    EXPECT_EQ(Ah(Call(0x0701, 6, 0)), kIdle);
    EXPECT_FALSE(Port(6).BreakActive());
    EXPECT_EQ(Ah(Call(0x0300, 7)), kIdle);
}

TEST_F(AdapterTest, FlowControlReadsBackAndZeroKeepsTheCharacters) {
    EXPECT_EQ(Ah(Call(0x1E00, 0, 0x0193, 0x0000)), kIdle);
    EXPECT_EQ(Call(0x0C00, 0).ax, 0x0193);
    EXPECT_EQ(Port(0).flow().xon, 0x11);
    EXPECT_EQ(Port(0).flow().xoff, 0x13);

    Call(0x1E00, 0, 0x0300, 0x5251);  // CL XON, CH XOFF
    EXPECT_EQ(Port(0).flow().xon, 0x51);
    EXPECT_EQ(Port(0).flow().xoff, 0x52);
    Call(0x1E00, 0, 0x0200, 0x5300);  // a new XOFF alone
    EXPECT_EQ(Port(0).flow().xon, 0x51);
    EXPECT_EQ(Port(0).flow().xoff, 0x53);
    EXPECT_EQ(Call(0x0C00, 0).ax, 0x0200);
}

TEST_F(AdapterTest, PacingSetsTheSoftwareFlowBitsOnly) {
    struct Row {
        std::uint8_t al;
        std::uint8_t software;
    };
    const Row rows[] = {
        {0x00, 0x00}, {0x40, 0x02}, {0x80, 0x01},
        {0xC0, 0x03}, {0x58, 0x02},  // a key's code: only bit 6 counts
        {0x31, 0x00},
    };
    Call(0x1E00, 0, 0x0310, 0x0000);  // CTS transmit flow stays through pacing
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "AL " << std::hex << int{row.al});
        EXPECT_EQ(Ah(Call(Word(0xFE, row.al), 0)), kIdle);
        EXPECT_EQ(Call(0x0C00, 0).ax, Word(row.software, 0x10));
    }
}

}  // namespace
}  // namespace functions_line_test
}  // namespace portbios::testing
