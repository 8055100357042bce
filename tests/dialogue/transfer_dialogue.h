// What the dialogue tests of the data transfer programs share: a run as the
// text a person waits for and the keys typed then, the screen compared whole,
// and the calls the test port BIOS received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/farmem.h"
#include "portbios/wire/protocol.h"
#include "tests/support/dialogue.h"
#include "tests/support/piped_run.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace transfer {

namespace wire = portbios::wire;

// Text to wait for, as the program writes it ("\n" for a new line), and the
// keys (key symbols) typed once it stands on the screen. Programs that read
// keys singly take keys typed ahead, so a step may answer several reads.
struct Step {
    std::string wait_for;
    std::string keys;
};

// Every run types port 10.
inline constexpr std::uint16_t kPort = 10;
inline Step Port() {
    return {"\nEnter DX : ", "10<enter>"};
}

// `value` in hexadecimal, `digits` wide, zero-padded; lower case on request.
inline std::string Hex(unsigned value, int digits, bool lower = false) {
    char text[16] = {};
    std::snprintf(text, sizeof text, lower ? "%0*x" : "%0*X", digits, value);
    return text;
}

inline std::string Repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Runs `program` against `bios` through the steps and waits for its end;
// `output` gets every byte it wrote. Fails when a text does not come, or when
// the program does not end, or ends with a nonzero status.
inline testing::AssertionResult Converse(const std::string& program, const rig::TestPortBios& bios,
                                         const std::vector<Step>& steps, std::string& output) {
    rig::RunOptions options;
    options.socket_path = bios.SocketPath();
    rig::Dialogue run(program, options);
    for (const Step& step : steps) {
        testing::AssertionResult answered = run.Answer(rig::PtyText(step.wait_for), step.keys);
        if (!answered) {
            output = run.Output();
            return answered;
        }
    }
    testing::AssertionResult ended = run.WaitCleanExit();
    output = run.Output();
    return ended;
}

// The same with standard input from a pipe, for runs too long to type.
inline testing::AssertionResult RunScripted(const std::string& program,
                                            const rig::TestPortBios& bios, const std::string& input,
                                            std::string& output) {
    rig::RunOptions options;
    options.socket_path = bios.SocketPath();
    rig::PipedResult result;
    testing::AssertionResult ran = rig::RunPiped(program, input, options, result, 60000);
    output = result.out;
    if (!ran) return ran;
    if (result.exit_code != 0) {
        return testing::AssertionFailure() << program << " ended with status "
                                           << result.exit_code.value_or(-1) << ": " << result.err;
    }
    return testing::AssertionSuccess();
}

// The block programs hand over one buffer, their own, of `size` bytes: it
// lies in the program's segment, at ES:BX, and travels with the call.
inline testing::AssertionResult HandsOverItsBuffer(const wire::CallRequest& call,
                                                   std::size_t size) {
    if (call.regs.es != dos::ProgramSegment()) {
        return testing::AssertionFailure() << "ES " << Hex(call.regs.es, 4);
    }
    if (call.windows.size() != 1) {
        return testing::AssertionFailure() << call.windows.size() << " windows";
    }
    const wire::MemoryWindow& window = call.windows[0];
    const std::uint32_t at = call.regs.es * 16u + call.regs.bx;
    if (window.linear != at || window.bytes.size() != size) {
        return testing::AssertionFailure() << "window of " << window.bytes.size() << " bytes at "
                                           << Hex(window.linear, 5) << ", ES:BX " << Hex(at, 5);
    }
    return testing::AssertionSuccess();
}

// `screen` with "{ESBX}" standing for the buffer's address as the Call line
// shows it.
inline std::string WithAddress(std::string screen, const wire::CpuRegisters& sent) {
    const std::string address = Hex(sent.es, 4) + ":" + Hex(sent.bx, 4);
    const std::string mark = "{ESBX}";
    for (std::size_t at = screen.find(mark); at != std::string::npos; at = screen.find(mark)) {
        screen.replace(at, mark.size(), address);
    }
    return screen;
}

}  // namespace transfer
