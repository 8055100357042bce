// Whatever a port BIOS or a serial peer puts in front of the programs, the
// terminal is handed nothing it would obey beyond CR, LF, BS, TAB and BEL:
// names read through far pointers (svc0600, svc06ff), received characters
// (svc02, svcfc, svc14, svc03) and block reads (svc0f), each over a table of
// hostile byte strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "portbios/wire/far_address.h"
#include "portbios/wire/protocol.h"
#include "tests/support/dialogue.h"
#include "tests/support/dialogue_kit.h"
#include "tests/support/inert_text.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace safety_terminal_test {
namespace {

namespace wire = portbios::wire;
using Bytes = std::vector<std::uint8_t>;

Bytes Of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct Hostile {
    const char* name;
    Bytes bytes;
};

const std::vector<Hostile>& HostileStrings() {
    static const std::vector<Hostile> table = {
        {"clear screen, cursor home", Of("\x1b[2J\x1b[H")},
        {"title change (OSC, ended by BEL)", Of("\x1b]0;pwned\x07")},
        {"OSC ended by ST", Of("\x1b]52;c;QQ==\x1b\\")},
        {"device status query", Of("\x1b[6n\x1b[c")},
        {"C1 CSI, OSC, DCS, ST", Bytes{0x9B, '3', '1', 'm', 0x9D, 0x90, 0x9C}},
        {"every C1 control",
         [] {
             Bytes b;
             for (int c = 0x80; c <= 0x9F; ++c) b.push_back(static_cast<std::uint8_t>(c));
             return b;
         }()},
        {"DEL, NUL, ESC alone", Bytes{0x7F, 0x00, 0x1B, 0x7F}},
        {"other C0 controls", Bytes{0x01, 0x05, 0x0B, 0x0C, 0x0E, 0x0F, 0x18, 0x1A}},
        {"invalid UTF-8 leads", Bytes{0xC0, 0xC1, 0xF5, 0xFF, 0xE2, 0x82, 0xED, 0xA0}},
        {"UTF-8 of a C1 control", Bytes{0xC2, 0x9B, '2', 'J'}},
    };
    return table;
}

// The program runs to its end against `bios`; nothing it wrote may act on
// the terminal beyond the five harmless controls.
void ExpectInert(const std::string& program, const rig::TestPortBios& bios,
                 const std::vector<rig::Step>& steps, const std::string& name) {
    rig::Dialogue run(program, rig::Against(bios));
    ASSERT_TRUE(rig::Converse(run, steps)) << program << ", " << name;
    ASSERT_TRUE(run.WaitExit()) << program << ", " << name;
    EXPECT_TRUE(rig::InertOnTerminal(run.Output()))
        << program << ", " << name << ": " << rig::Printable(run.Output());
}

constexpr std::uint16_t kNameSegment = 0xD000;

// The name the port BIOS points to is the hostile bytes (8 at most, as
// the programs read 8).
TEST(SafetyTerminal, NamesReadThroughAFarPointerAreShownNotObeyed) {
    for (const Hostile& hostile : HostileStrings()) {
        for (const char* program : {"svc0600", "svc06ff"}) {
            rig::TestPortBios bios;
            Bytes name = hostile.bytes;
            name.resize(8, 0x1B);
            bios.SetMemory(wire::LinearAddress(kNameSegment, 0), name);
            bios.AnswerRegisters([](const wire::CallRequest& request) {
                return rig::Registers({.bx = 0, .es = kNameSegment}, request.regs);
            });
            ExpectInert(program, bios, {{"\nEnter DX : ", "0<enter>"}}, hostile.name);
        }
    }
}

// Each call returns the next hostile byte in AL.
TEST(SafetyTerminal, ReceivedCharactersAreShownNotObeyed) {
    for (const Hostile& hostile : HostileStrings()) {
        const std::string count = std::to_string(hostile.bytes.size() / 16) +
                                  "0123456789ABCDEF"[hostile.bytes.size() % 16];
        struct Run {
            const char* program;
            std::vector<rig::Step> steps;
            std::size_t calls;
        };
        std::string escapes;
        for (std::size_t i = 1; i < hostile.bytes.size(); ++i) escapes += "x";
        const Run runs[] = {
            {"svc02",
             {{"\nEnter DX : ", "0<enter>"},
              {"H)ex : ", "a"},
              {"Enter # bytes : ", count + "<enter>"}},
             hostile.bytes.size()},
            {"svcfc",
             {{"\nEnter DX : ", "0<enter>"}, {"Enter # bytes : ", count + "<enter>"}},
             hostile.bytes.size()},
            {"svc03",
             {{"\nEnter DX : ", "0<enter>"}, {"more status\n", escapes + "<esc>"}},
             hostile.bytes.size()},
            {"svc14", {{"\nEnter DX : ", "0<enter>"}}, 1},
        };
        for (const Run& run : runs) {
            rig::TestPortBios bios;
            for (std::size_t i = 0; i < run.calls; ++i) {
                wire::CpuRegisters regs;
                regs.ax = static_cast<std::uint16_t>(0x6000 | hostile.bytes[i]);
                bios.QueueReply(regs);
            }
            ExpectInert(run.program, bios, run.steps, hostile.name);
        }
    }
}

// A block read returns all the hostile strings at once, in ASCII mode.
TEST(SafetyTerminal, BlockReadsAreShownNotObeyed) {
    Bytes block;
    for (const Hostile& hostile : HostileStrings()) {
        block.insert(block.end(), hostile.bytes.begin(), hostile.bytes.end());
    }
    rig::TestPortBios bios;
    bios.Answer([&block](const wire::CallRequest& request) {
        wire::CallReply reply;
        reply.regs = request.regs;
        reply.regs.ax = static_cast<std::uint16_t>(block.size());
        if (!request.windows.empty()) {
            reply.writes.push_back({.linear = request.windows[0].linear, .bytes = block});
        }
        return reply;
    });
    rig::Dialogue run("svc0f", rig::Against(bios));
    ASSERT_TRUE(rig::Converse(
        run,
        {{"\nEnter DX : ", "0<enter>"}, {"Enter # bytes : ", "100<enter>"}, {"H)ex : ", "a"}}));
    ASSERT_TRUE(run.WaitExit());
    EXPECT_TRUE(rig::InertOnTerminal(run.Output())) << rig::Printable(run.Output());
    // The bytes were shown, as glyphs: ESC is a left arrow, DEL a house.
    EXPECT_NE(run.Output().find("\u2190[2J"), std::string::npos) << rig::Printable(run.Output());
    EXPECT_NE(run.Output().find("\u2302"), std::string::npos) << rig::Printable(run.Output());
}

}  // namespace
}  // namespace safety_terminal_test
