// Driver information (0x06): the name in the port BIOS's own memory, the
// summary, each board's description, and the boards that do not exist.
#include <optional>
#include <string>
#include <vector>

#include "portbios/config/adapter_config.h"
#include "portbios/wire/far_address.h"
#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace functions_control_info_test {
namespace {

// What a call must give back; registers not named come back as they went in.
struct InfoRow {
    const char* name;
    std::uint16_t ax;
    std::uint16_t bx;
    std::uint16_t dx;
    std::optional<std::uint16_t> ax_out;
    std::optional<std::uint16_t> bx_out;
    std::optional<std::uint16_t> cx_out;
    std::optional<std::uint16_t> dx_out;
    std::optional<std::uint16_t> si_out;
    std::optional<std::uint16_t> es_out;
};

void ExpectInfo(const InfoRow& row, const wire::CpuRegisters& in, const wire::CpuRegisters& out) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(out.ax, row.ax_out.value_or(in.ax));
    EXPECT_EQ(out.bx, row.bx_out.value_or(in.bx));
    EXPECT_EQ(out.cx, row.cx_out.value_or(in.cx));
    EXPECT_EQ(out.dx, row.dx_out.value_or(in.dx));
    EXPECT_EQ(out.si, row.si_out.value_or(in.si));
    EXPECT_EQ(out.es, row.es_out.value_or(in.es));
    EXPECT_EQ(out.di, in.di);
    EXPECT_EQ(out.bp, in.bp);
    EXPECT_EQ(out.ds, in.ds);
    EXPECT_EQ(out.flags, in.flags);
}

TEST_F(AdapterTest, DriverInformationOnTheDefaultAdapter) {
    const InfoRow rows[] = {
        {"00 the name", 0x0600, 0x5A5A, 3, {}, 0x0000, {}, {}, {}, 0xC800},
        {"01 the summary", 0x0601, 0, 3, 0x0010, 0x0100, 0x0002, 0x0000, {}, {}},
        {"02 board 0", 0x0602, 0, 3, 0x0501, 0xD000, 0x0008, 0x0300, 0x0000, {}},
        {"02 board 1", 0x0602, 1, 3, 0x0B03, 0xD800, 0x0008, 0x0320, 0x0008, {}},
        {"FF version and name", 0x06FF, 0x5A5A, 3, 0x0100, 0x0000, 0x0010, {}, {}, 0xC800},
        // About the adapter, not a port: DX may name none.
        {"01 with no such port", 0x0601, 0, 0xFFFF, 0x0010, 0x0100, 0x0002, 0x0000, {}, {}},
        {"02 board 2 does not exist", 0x0602, 2, 3, 0xFF02, {}, {}, {}, {}, {}},
        {"02 board FFFF does not exist", 0x0602, 0xFFFF, 3, 0xFF02, {}, {}, {}, {}, {}},
        {"03 is no subfunction", 0x0603, 0, 3, 0xFF03, {}, {}, {}, {}, {}},
    };
    for (const InfoRow& row : rows) {
        const wire::CpuRegisters in = Regs(row.ax, row.dx, row.bx);
        ExpectInfo(row, in, Call(in));
    }
}

TEST_F(AdapterTest, TheNameIsEightBytesAtThePointerReturned) {
    for (std::uint16_t ax : {std::uint16_t{0x0600}, std::uint16_t{0x06FF}}) {
        const wire::CpuRegisters out = Call(ax, 0);
        const std::vector<std::uint8_t> name = Peek(wire::LinearAddress(out.es, out.bx), 9);
        EXPECT_EQ(std::string(name.begin(), name.begin() + 8), "PORTBIOS");
        EXPECT_EQ(name[8], 0xFF) << "no terminator: the name is eight bytes";
    }
}

TEST(DriverInformation, FollowsTheBoardsOfTheConfiguration) {
    AdapterConfig config;
    config.boards = {{.type = 9,
                      .irq = 0x0F,
                      .window_segment = 0xE000,
                      .io_port = 0x0280,
                      .channels = 2,
                      .first_port = 100},
                     {.type = 2,
                      .irq = 0x07,
                      .window_segment = 0xE800,
                      .io_port = 0x02A0,
                      .channels = 1,
                      .first_port = 40},
                     {.type = 4,
                      .irq = 0x0A,
                      .window_segment = 0xF000,
                      .io_port = 0x02C0,
                      .channels = 4,
                      .first_port = 200}};
    Adapter adapter(config);
    auto call = [&adapter](std::uint16_t ax, std::uint16_t bx) {
        wire::CallRequest request{
            .interrupt = 0x14, .program = "test", .regs = Regs(ax, 0, bx), .windows = {}};
        CallState state{TimePoint{}};
        return adapter.Serve(request, state, TimePoint{}).reply.value().regs;
    };

    const wire::CpuRegisters summary = call(0x0601, 0);
    EXPECT_EQ(summary.ax, 7);   // channels
    EXPECT_EQ(summary.cx, 3);   // boards
    EXPECT_EQ(summary.dx, 40);  // the lowest port, whichever board has it
    EXPECT_EQ(call(0x06FF, 0).cx, 7);

    const wire::CpuRegisters last = call(0x0602, 2);
    EXPECT_EQ(last.ax, 0x0A04);
    EXPECT_EQ(last.bx, 0xF000);
    EXPECT_EQ(last.cx, 4);
    EXPECT_EQ(last.dx, 0x02C0);
    EXPECT_EQ(last.si, 200);
    EXPECT_EQ(Ah(call(0x0602, 3)), 0xFF);
}

}  // namespace
}  // namespace functions_control_info_test
}  // namespace portbios::testing
