// What the dialogue tests of the line setup programs share: a case as the
// prompts a person waits for and the keys typed at each, the whole screen
// those make, and the registers the port BIOS received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dialogue.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace setup_line {

// A prompt as the program prints it ("\n" for a new line), the keys typed
// once it stands on the screen (key symbols; none when the program goes on by
// itself), and what the console echoes of them: the line of a numeric entry,
// nothing for a one-key read.
struct Exchange {
    std::string prompt;
    std::string keys;
    std::string echo;
};

// A line typed at a numeric entry, ended with Enter.
inline Exchange Entry(const std::string& prompt, const std::string& typed) {
    return {prompt, typed + "<enter>", typed + "\n"};
}

inline Exchange Port(const std::string& typed) {
    return Entry("\nEnter DX : ", typed);
}

// One key at a one-key prompt; no echo.
inline Exchange Key(const std::string& prompt, const std::string& key) {
    return {prompt, key, ""};
}

// The registers the port BIOS received in the one call of a run.
struct Sent {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    // The intr form: BP, DS and ES travel too, and are 0 as nothing sets them.
    bool intr_form = false;
};

// `value` in upper-case hex, `digits` wide, zero-padded.
inline std::string Hex(unsigned value, int digits) {
    char text[16] = {};
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The screen the exchanges make, followed by `tail` (the program's lines after
// the last prompt).
inline std::string Screen(const std::vector<Exchange>& exchanges, const std::string& tail) {
    std::string screen;
    for (const Exchange& exchange : exchanges) screen += exchange.prompt + exchange.echo;
    return screen + tail;
}

// Runs `program` (against the port BIOS `options` name) through the
// exchanges and waits for its end; `output` gets every byte it wrote. Fails
// when a prompt does not come, or when the program does not end, or ends with
// a nonzero status.
inline testing::AssertionResult Converse(const std::string& program, const rig::RunOptions& options,
                                         const std::vector<Exchange>& exchanges,
                                         std::string& output) {
    rig::Dialogue run(program, options);
    for (const Exchange& exchange : exchanges) {
        testing::AssertionResult answered =
            run.Answer(rig::PtyText(exchange.prompt), exchange.keys);
        if (!answered) return answered;
    }
    testing::AssertionResult ended = run.WaitCleanExit();
    output = run.Output();
    return ended;
}

// Success when the run made exactly one call, with AX, BX, CX and DX as
// expected and SI and DI, which no line setup program sets, at 0 (and BP, DS
// and ES in the intr form).
inline testing::AssertionResult ReceivedOnce(const rig::TestPortBios& bios, const Sent& expected) {
    const std::vector<portbios::wire::CallRequest> calls = bios.Calls();
    if (calls.size() != 1) {
        return testing::AssertionFailure() << calls.size() << " calls, not 1";
    }
    const portbios::wire::CpuRegisters& got = calls[0].regs;
    if (got.ax == expected.ax && got.bx == expected.bx && got.cx == expected.cx &&
        got.dx == expected.dx && got.si == 0 && got.di == 0 &&
        (!expected.intr_form || (got.bp == 0 && got.ds == 0 && got.es == 0))) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "received AX " << Hex(got.ax, 4) << " BX " << Hex(got.bx, 4) << " CX "
           << Hex(got.cx, 4) << " DX " << Hex(got.dx, 4) << " SI " << Hex(got.si, 4) << " DI "
           << Hex(got.di, 4) << " BP " << Hex(got.bp, 4) << " DS " << Hex(got.ds, 4) << " ES "
           << Hex(got.es, 4) << "; expected AX " << Hex(expected.ax, 4) << " BX "
           << Hex(expected.bx, 4) << " CX " << Hex(expected.cx, 4) << " DX " << Hex(expected.dx, 4)
           << " SI 0000 DI 0000" << (expected.intr_form ? " BP 0000 DS 0000 ES 0000" : "");
}

// What the test port BIOS answers unless a case says otherwise: values no
// program sends, so that a Return line showing what was sent is caught.
inline portbios::wire::CpuRegisters Answered(const portbios::wire::CallRequest& request) {
    portbios::wire::CpuRegisters regs = request.regs;
    regs.ax = 0x61B0;
    regs.bx = 0x12A5;
    regs.cx = 0x3C4D;
    return regs;
}

// One run of a program: its exchanges, its lines after the last prompt, the
// registers it must send, and what the port BIOS answers (Answered when not
// given; DX, SI and DI as sent).
struct Case {
    Case(std::string name_, std::vector<Exchange> exchanges_, std::string tail_, Sent sent_,
         std::optional<Sent> answer_ = std::nullopt)
        : name(std::move(name_)),
          exchanges(std::move(exchanges_)),
          tail(std::move(tail_)),
          sent(sent_),
          answer(answer_) {}

    std::string name;  // a test name: letters, digits and '_'
    std::vector<Exchange> exchanges;
    std::string tail;
    Sent sent;
    std::optional<Sent> answer;
};

// Runs the case against a test port BIOS of its own and checks the whole
// screen and the registers received.
inline void Check(const std::string& program, const Case& run_case) {
    rig::TestPortBios bios;
    bios.AnswerRegisters([&run_case](const portbios::wire::CallRequest& request) {
        if (!run_case.answer) return Answered(request);
        portbios::wire::CpuRegisters regs = request.regs;
        regs.ax = run_case.answer->ax;
        regs.bx = run_case.answer->bx;
        regs.cx = run_case.answer->cx;
        return regs;
    });
    rig::RunOptions options;
    options.socket_path = bios.SocketPath();
    std::string output;
    ASSERT_TRUE(Converse(program, options, run_case.exchanges, output));
    EXPECT_EQ(output, rig::PtyText(Screen(run_case.exchanges, run_case.tail)))
        << rig::Printable(output);
    EXPECT_TRUE(ReceivedOnce(bios, run_case.sent));
}

// Test names and failure messages show a case by its name.
inline void PrintTo(const Case& run_case, std::ostream* os) {
    *os << run_case.name;
}

inline std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace setup_line
