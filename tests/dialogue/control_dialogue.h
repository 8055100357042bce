// What the dialogue tests of the setup and information programs share: one
// program run on a terminal against a test port BIOS, answering its prompts
// in order, and the registers of the one call it made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/dialogue.h"
#include "tests/support/test_port_bios.h"
#include "tests/support/text.h"

namespace control_test {

// Keys typed once `prompt` is on the screen.
struct Step {
    std::string_view prompt;
    std::string_view keys;
};

inline rig::RunOptions Against(const rig::TestPortBios& bios) {
    rig::RunOptions options;
    options.socket_path = bios.SocketPath();
    return options;
}

// Runs `program` through `steps` to its end; `output` receives every byte it
// wrote.
inline testing::AssertionResult RunSteps(const std::string& program, const rig::RunOptions& options,
                                         const std::vector<Step>& steps, std::string& output) {
    rig::Dialogue run(program, options);
    for (const Step& step : steps) {
        if (testing::AssertionResult answered = run.Answer(step.prompt, step.keys); !answered) {
            return answered;
        }
    }
    testing::AssertionResult ended = run.WaitExit();
    output = run.Output();
    if (!ended) return ended;
    if (run.ExitCode() != 0) return testing::AssertionFailure() << program << " failed";
    return testing::AssertionSuccess();
}

inline testing::AssertionResult RunSteps(const std::string& program, const rig::TestPortBios& bios,
                                         const std::vector<Step>& steps, std::string& output) {
    return RunSteps(program, Against(bios), steps, output);
}

// The registers of the one call the program made.
inline testing::AssertionResult OneCall(const rig::TestPortBios& bios,
                                        portbios::wire::CpuRegisters& regs) {
    const std::vector<portbios::wire::CallRequest> calls = bios.Calls();
    if (calls.size() != 1) {
        return testing::AssertionFailure() << calls.size() << " calls, one expected";
    }
    regs = calls[0].regs;
    return testing::AssertionSuccess();
}

// Registers as a test port BIOS answers them, by the words that matter.
inline portbios::wire::CpuRegisters Answer(std::uint16_t ax, std::uint16_t bx = 0,
                                           std::uint16_t cx = 0, std::uint16_t dx = 0,
                                           std::uint16_t flags = 0) {
    portbios::wire::CpuRegisters regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    regs.flags = flags;
    return regs;
}

}  // namespace control_test
