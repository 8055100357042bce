// The dialogue kit's own checks: the one received call, its words compared
// only where named, and the answer built over the registers as they came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/fake_link.h"

namespace support_dialogue_kit_test {
namespace {

namespace wire = portbios::wire;

// The words left out stay zero, which the row naming SI and ES as zero relies on.
const wire::CpuRegisters kSent = {.ax = 0x0F00, .bx = 0x0010, .cx = 0x0020, .dx = 10};

TEST(DialogueKit, ReceivedOnceComparesTheNamedWordsOfTheOneCall) {
    struct Row {
        const char* what;
        int calls;
        // A word left out is not compared, while one named as zero must match a zero in the call.
        rig::Words expected;
        bool holds;
        // Empty for the rows that hold: find("") gives 0, so the message check then passes
        // whatever the text.
        const char* told;  // in the failure message
    };
    const Row rows[] = {
        {"the words named, the rest left out", 1, {.ax = 0x0F00, .dx = 10}, true, ""},
        {"nothing named", 1, {}, true, ""},
        {"a zero named where the call carried none", 1, {.si = 0, .es = 0}, true, ""},
        {"one word off", 1, {.ax = 0x0F00, .cx = 0x0021}, false, "expected AX 0F00 CX 0021"},
        {"no call", 0, {}, false, "0 calls"},
        {"two calls", 2, {.ax = 0x0F00}, false, "2 calls"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        rig::FakeLink link;
        wire::CallRequest request;
        request.regs = kSent;
        for (int i = 0; i < row.calls; ++i) link.Call(request);
        wire::CallRequest call;
        const testing::AssertionResult once = rig::ReceivedOnce(link, row.expected, &call);
        EXPECT_EQ(static_cast<bool>(once), row.holds);
        EXPECT_NE(std::string(once.message()).find(row.told), std::string::npos) << once.message();
        // This takes in the row with one word off: the call is handed out even when its words
        // don't match.
        if (row.calls == 1) {
            EXPECT_EQ(call.regs, kSent);
        }
    }
}

TEST(DialogueKit, RegistersSetTheNamedWordsOverTheBase) {
    // BX goes from 0010 to 1234 and the flags are set, while AX, CX and DX come through from
    // kSent.
    EXPECT_EQ(
        rig::Registers({.bx = 0x1234, .flags = 0x0040}, kSent),
        (wire::CpuRegisters{.ax = 0x0F00, .bx = 0x1234, .cx = 0x0020, .dx = 10, .flags = 0x0040}));
    // With no base given, every word not named is zero.
    EXPECT_EQ(rig::Registers({.es = 0xC800}), wire::CpuRegisters{.es = 0xC800});
}

TEST(DialogueKit, TheScreenIsEachPromptWithItsEchoThenTheTail) {
    const std::vector<rig::Step> steps = {rig::Port("7"), rig::Key("\nMenu : ", "a"),
                                          rig::Entry("\nCount : ", "12")};
    // Port and Entry echo their answer and a line feed, as in "12\n"; Key's "a" leaves no echo, so
    // the Count prompt's own line feed follows "Menu : " directly.
    EXPECT_EQ(rig::Screen(steps, "\nDone"), "\nEnter DX : 7\n\nMenu : \nCount : 12\n\nDone");
}

}  // namespace
}  // namespace support_dialogue_kit_test
