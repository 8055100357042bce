// The twelve single-call query programs on a terminal, against a port BIOS
// whose answer each case sets: the whole screen (prompt, echoed entry, Call
// line, Return line and nothing after) and the registers the call carried.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/farmem.h"
#include "portbios/wire/protocol.h"
#include "tests/support/dialogue.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace query_single_call_test {
namespace {

namespace wire = portbios::wire;

// Runs one program for each table entry: it answers the port prompt, lets the program end, and
// compares the screen text and the one call that the test port BIOS received. An entry supplies
// both sides of the exchange, the registers to send back and the text they must turn into, so a
// new case needs no new test code. The form settles which segment registers the call should carry:
// the program's own segment for Int86, zero for Intr. The reply is queued before the program
// starts, and the output is read after it has exited.
enum class Form { Int86, Intr };

struct QueryCase {
    const char* name;
    const char* program;
    Form form;
    std::uint8_t ah;
    // Empty means that AL is not checked at all, while 0x00 demands a zero. Leave it empty where
    // the program does not set AL, or the test would fix a value that nobody chose.
    std::optional<std::uint8_t> al;  // where the program sets it
    // Sent back in answer to the call. The values differ from the registers the program sent where
    // the Return line shows them, so that an echo of the request cannot pass for the answer.
    rig::Words reply;
    // The complete text, with its blanks. Field widths differ between programs: svc10 shows an AH
    // of 05 as a blank and a 5, while svc08 uses two full digits.
    const char* screen;  // typed "10" at the prompt; "\n" as the program writes it
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QueryCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.name;
}

// The two flag words are complements: one sets the zero flag alone, the other sets the remaining
// bits. Together they show that ZF is taken from bit 6 and not from the word being nonzero.
constexpr std::uint16_t kZeroFlag = 0x0040;
constexpr std::uint16_t kAllButZeroFlag = 0xFFBF;

class QuerySingleCall : public testing::TestWithParam<QueryCase> {};

// An example is svc0a_zero_flag_set: AX 0x0000, DX 0x600A and flags 0x0040 go back, and the Return
// line must read AX : 0000, DH : 60, ZF : 1. The 0A in DL has no place on the line.
TEST_P(QuerySingleCall, ShowsTheCallAndWhatCameBack) {
    const QueryCase& c = GetParam();
    // Declared before the program's run and therefore destroyed after it, so the port BIOS
    // outlives the program that calls it.
    rig::TestPortBios bios;
    bios.QueueReply(rig::Registers(c.reply));
    rig::Dialogue run(c.program, rig::Against(bios));
    // The entry is decimal, so the call below must carry 10 in DX, not 0x10.
    ASSERT_TRUE(run.Answer("Enter DX : ", "10<enter>"));
    // Waiting for the exit comes before reading the output; text read earlier could lack the
    // Return line, or miss something printed after it.
    ASSERT_TRUE(run.WaitExit());

    EXPECT_EQ(run.Output(), rig::ExitedPtyText(c.screen));
    EXPECT_EQ(run.ExitCode(), 0);

    // Nothing else is set: what the port BIOS sees of the rest is the
    // zeroed set, and in the int86 form the program's own segment.
    const std::uint16_t segment = c.form == Form::Int86 ? dos::ProgramSegment() : 0;
    // Filled in by ReceivedOnce, which is why that check is a fatal one: the expectations after it
    // would otherwise examine an empty request.
    wire::CallRequest call;
    ASSERT_TRUE(rig::ReceivedOnce(
        bios, {.bx = 0, .cx = 0, .dx = 10, .si = 0, .di = 0, .bp = 0, .ds = segment, .es = segment},
        &call));
    // Interrupt 0x14 is the PC BIOS serial port service, and both call forms have to arrive under
    // that number.
    EXPECT_EQ(call.interrupt, 0x14);
    EXPECT_EQ(call.program, c.program);
    // AX is left out of the register list above and checked here in halves, because AH is known
    // for each case but AL is not.
    EXPECT_EQ(call.regs.ax >> 8, c.ah);
    // This asks whether a value is present, not whether it is nonzero: an entry with 0x00 is still
    // compared, and one with std::nullopt is skipped.
    if (c.al) {
        EXPECT_EQ(call.regs.ax & 0xFF, *c.al);
    }
    // These calls pass their data in registers alone, so the request must not bring any memory
    // windows along.
    EXPECT_TRUE(call.windows.empty());
}

// Each reply makes every field the line shows differ from the others, so
// that a field read from the wrong register shows.
INSTANTIATE_TEST_SUITE_P(
    Programs, QuerySingleCall,
    testing::Values(
        QueryCase{"svc08_zero_flag_set", "svc08", Form::Int86, 0x08, 0x00,
                  rig::Words{.ax = 0x6130, .flags = kZeroFlag},
                  "\nEnter DX : 10\n\nCall   - AH : 08 \nReturn - AH : 61   AL : 30  ZF : 1"},
        QueryCase{"svc08_zero_flag_clear", "svc08", Form::Int86, 0x08, 0x00,
                  rig::Words{.ax = 0x60B0, .flags = kAllButZeroFlag},
                  "\nEnter DX : 10\n\nCall   - AH : 08 \nReturn - AH : 60   AL : B0  ZF : 0"},
        QueryCase{"svc09", "svc09", Form::Int86, 0x09, std::nullopt, rig::Words{.ax = 0x6001},
                  "\nEnter DX : 10\n\nCall   - AH : 09\nReturn - AH : 60"},
        QueryCase{"svc0a_zero_flag_clear", "svc0a", Form::Int86, 0x0A, 0x00,
                  rig::Words{.ax = 0x0123, .dx = 0x610A},
                  "\nEnter DX : 10\n\nCall   - AH : 0A\nReturn - AX : 0123  DH : 61  ZF : 0"},
        QueryCase{"svc0a_zero_flag_set", "svc0a", Form::Int86, 0x0A, 0x00,
                  rig::Words{.ax = 0x0000, .dx = 0x600A, .flags = kZeroFlag},
                  "\nEnter DX : 10\n\nCall   - AH : 0A\nReturn - AX : 0000  DH : 60  ZF : 1"},
        QueryCase{"svc0b", "svc0b", Form::Int86, 0x0B, 0x00, rig::Words{.ax = 0x2040},
                  "\nEnter DX : 10\n\nCall   - AH : 0B\nReturn - AH : 20"},
        QueryCase{"svc0d", "svc0d", Form::Intr, 0x0D, 0x00,
                  rig::Words{.ax = 0x6000, .bx = 0x0050, .es = 0xC800},
                  "\nEnter DX : 10\n\nCall   - AH : 0D\nReturn - ES : BX = C800:0050"},
        QueryCase{"svc0d_small_and_large_words", "svc0d", Form::Intr, 0x0D, 0x00,
                  rig::Words{.ax = 0x0D00, .bx = 0xFFFF, .es = 0x000A},
                  "\nEnter DX : 10\n\nCall   - AH : 0D\nReturn - ES : BX = 000A:FFFF"},
        QueryCase{"svc10_one_digit", "svc10", Form::Int86, 0x10, std::nullopt,
                  rig::Words{.ax = 0x0560},
                  "\nEnter DX : 10\n\nCall   - AH : 10\nReturn - AH :  5"},
        QueryCase{"svc10_two_digits", "svc10", Form::Int86, 0x10, std::nullopt,
                  rig::Words{.ax = 0xE000},
                  "\nEnter DX : 10\n\nCall   - AH : 10\nReturn - AH : E0"},
        QueryCase{"svc11_zero", "svc11", Form::Int86, 0x11, std::nullopt, rig::Words{.ax = 0x0011},
                  "\nEnter DX : 10\n\nCall   - AH : 11\nReturn - AH :  0"},
        QueryCase{"svc11_two_digits", "svc11", Form::Int86, 0x11, std::nullopt,
                  rig::Words{.ax = 0x6000},
                  "\nEnter DX : 10\n\nCall   - AH : 11\nReturn - AH : 60"},
        QueryCase{"svc12", "svc12", Form::Int86, 0x12, std::nullopt, rig::Words{.ax = 0x0FFE},
                  "\nEnter DX : 10\n\nCall   - AH : 12\nReturn - AX : 0FFE"},
        QueryCase{"svc13", "svc13", Form::Int86, 0x13, 0x00, rig::Words{.ax = 0x6013},
                  "\nEnter DX : 10\n\nCall   - AH : 13\nReturn - AH : 60"},
        QueryCase{"svc14_printable", "svc14", Form::Int86, 0x14, std::nullopt,
                  rig::Words{.ax = 0x6141},
                  "\nEnter DX : 10\n\nCall   - AH : 14\n"
                  "Return - AH : 61   AL : ASCII : A  HEX : 41 "},
        QueryCase{"svc14_control_code_as_glyph", "svc14", Form::Int86, 0x14, std::nullopt,
                  rig::Words{.ax = 0x6101},
                  "\nEnter DX : 10\n\nCall   - AH : 14\n"
                  "Return - AH : 61   AL : ASCII : \u263A  HEX : 01 "},
        QueryCase{"svc14_line_feed_acts", "svc14", Form::Int86, 0x14, std::nullopt,
                  rig::Words{.ax = 0x610A},
                  "\nEnter DX : 10\n\nCall   - AH : 14\n"
                  "Return - AH : 61   AL : ASCII : \n  HEX : 0A "},
        QueryCase{"svc14_high_code_as_glyph", "svc14", Form::Int86, 0x14, std::nullopt,
                  rig::Words{.ax = 0x61DB},
                  "\nEnter DX : 10\n\nCall   - AH : 14\n"
                  "Return - AH : 61   AL : ASCII : \u2588  HEX : DB "},
        QueryCase{"svc14_nothing_waiting", "svc14", Form::Int86, 0x14, std::nullopt,
                  rig::Words{.ax = 0xE000},
                  "\nEnter DX : 10\n\nCall   - AH : 14\n"
                  "Return - AH : E0   AL : ASCII :    HEX : 00 "},
        QueryCase{"svc15", "svc15", Form::Int86, 0x15, 0x00, rig::Words{.ax = 0x1000},
                  "\nEnter DX : 10\n\nCall   - AH : 15\nReturn - AX : 1000"},
        QueryCase{"svcf4", "svcf4", Form::Int86, 0xF4, 0x08, rig::Words{.ax = 0x0003},
                  "\nEnter DX : 10\n\nCall   - AH : F4\nReturn - AX : 0003"}),
    [](const testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace query_single_call_test
