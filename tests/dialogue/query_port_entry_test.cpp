// What the port number typed at "Enter DX" becomes in DX, on a terminal:
// out-of-range numbers keep their low 16 bits, an entry that is no number
// leaves DX as the program set it and the program goes on, an empty line
// waits for another without asking again, and the entry can be corrected.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/dialogue.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace query_port_entry_test {
namespace {

struct EntryCase {
    const char* name;
    // Each line is typed once the text before it is on the screen: the
    // prompt for the first, the previous line's echo for the others.
    std::vector<std::string> lines;
    const char* echo;  // what the screen shows of them
    std::uint16_t dx;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

class QueryPortEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(QueryPortEntry, PutsTheLow16BitsOfTheNumberIntoDx) {
    const EntryCase& c = GetParam();
    rig::TestPortBios bios;
    bios.QueueReply({.ax = 0x6000});
    rig::Dialogue run("svc09", rig::Against(bios));
    ASSERT_TRUE(run.WaitFor("Enter DX : "));
    for (const std::string& line : c.lines) {
        ASSERT_TRUE(run.Type(line));
        ASSERT_TRUE(run.WaitFor("\r\n"));  // the Enter's echo
    }
    ASSERT_TRUE(run.WaitExit());

    EXPECT_EQ(run.Output(), rig::ExitedPtyText(std::string("\nEnter DX : ") + c.echo +
                                               "\n\nCall   - AH : 09\nReturn - AH : 60"));
    EXPECT_TRUE(rig::ReceivedOnce(bios, {.dx = c.dx}));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, QueryPortEntry,
    testing::Values(EntryCase{"plain", {"7<enter>"}, "7", 0x0007},
                    EntryCase{"minus_one", {"-1<enter>"}, "-1", 0xFFFF},
                    EntryCase{"largest_word", {"65535<enter>"}, "65535", 0xFFFF},
                    EntryCase{"above_a_word", {"70000<enter>"}, "70000", 0x1170},
                    EntryCase{"beyond_32_bits", {"99999999999<enter>"}, "99999999999", 0xE7FF},
                    EntryCase{"not_a_number", {"abc<enter>"}, "abc", 0xFFFF},
                    EntryCase{"second_number_on_the_line", {"12 34<enter>"}, "12 34", 0x000C},
                    EntryCase{"empty_line_first", {"<enter>", "10<enter>"}, "\n10", 0x000A},
                    EntryCase{"corrected_with_backspace", {"19<bs>2<enter>"}, "19\b \b2", 12}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace query_port_entry_test
