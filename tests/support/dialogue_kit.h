// What the dialogue tests of every group share: a run as the steps a person
// takes (the text waited for, the keys typed then), the registers a test
// port BIOS answers with and those a call must have carried, the check of
// the one call a program made, and a one-call run as a row of a table.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "portbios/wire/protocol.h"
#include "tests/support/dialogue.h"
#include "tests/support/program_env.h"
#include "tests/support/scripted_port_bios.h"
#include "tests/support/test_port_bios.h"

namespace rig {

// Text as the program writes it ("\n" for a new line), the keys (key
// symbols) typed once it stands on the screen, none when the program goes
// on by itself, and what the terminal then shows of them: the line of a
// numeric entry, nothing for a key read singly. Programs that read keys
// singly take keys typed ahead, so a step may answer several reads.
struct Step {
    Step(std::string prompt_, std::string keys_, std::string echo_ = {})
        : prompt(std::move(prompt_)), keys(std::move(keys_)), echo(std::move(echo_)) {}

    std::string prompt;
    std::string keys;
    std::string echo;
};

// A line typed at a numeric entry, ended with Enter.
Step Entry(const std::string& prompt, const std::string& typed);
// One key at a one-key prompt.
Step Key(const std::string& prompt, const std::string& key);
// The port number, typed at the "Enter DX" entry every program begins with.
Step Port(const std::string& typed);

// The screen the steps make (each prompt and its echo), followed by `tail`.
std::string Screen(const std::vector<Step>& steps, const std::string& tail);

// A program run against `bios`.
RunOptions Against(const TestPortBios& bios);

// Takes the steps in turn on a running program: fails at the first text
// that does not come.
testing::AssertionResult Converse(Dialogue& run, const std::vector<Step>& steps);

// Runs `program` through the steps and waits for its end; `output` gets
// every byte it wrote. Fails when a text does not come, or when the program
// does not end, or ends with a nonzero status.
testing::AssertionResult RunSteps(const std::string& program, const RunOptions& options,
                                  const std::vector<Step>& steps, std::string& output);
testing::AssertionResult RunSteps(const std::string& program, const TestPortBios& bios,
                                  const std::vector<Step>& steps, std::string& output);

// The same with standard input from a pipe, for runs too long to type.
testing::AssertionResult RunScripted(const std::string& program, const TestPortBios& bios,
                                     const std::string& input, std::string& output);

// Register words, each named or not: what a port BIOS answers over a set of
// registers, or what a call must have carried.
struct Words {
    std::optional<std::uint16_t> ax = std::nullopt;
    std::optional<std::uint16_t> bx = std::nullopt;
    std::optional<std::uint16_t> cx = std::nullopt;
    std::optional<std::uint16_t> dx = std::nullopt;
    std::optional<std::uint16_t> si = std::nullopt;
    std::optional<std::uint16_t> di = std::nullopt;
    std::optional<std::uint16_t> bp = std::nullopt;
    std::optional<std::uint16_t> ds = std::nullopt;
    std::optional<std::uint16_t> es = std::nullopt;
    std::optional<std::uint16_t> flags = std::nullopt;
};

// `base` (all 0 when not given) with the words named set.
portbios::wire::CpuRegisters Registers(const Words& words,
                                       const portbios::wire::CpuRegisters& base = {});

// Success when the port BIOS received exactly one call and it carried every
// word of `expected`; `call`, when given, gets that call whenever there was
// just one.
testing::AssertionResult ReceivedOnce(const ScriptedPortBios& bios, const Words& expected,
                                      portbios::wire::CallRequest* call = nullptr);

// The programs that hand over a buffer hand over one, their own, of `size`
// bytes: it lies in the program's segment, at ES:BX, and travels whole.
testing::AssertionResult HandsOverItsBuffer(const portbios::wire::CallRequest& call,
                                            std::size_t size);

// `screen` with "{ESBX}" standing for the buffer's address as a Call line
// shows it.
std::string WithAddress(std::string screen, const portbios::wire::CpuRegisters& sent);

// An answer no program sends, so that a Return line showing what was sent
// is caught.
inline constexpr Words kTellingAnswer = {.ax = 0x61B0, .bx = 0x12A5, .cx = 0x3C4D};

// One run of a program that makes one call, as a row of a table: its steps,
// its lines after the last step, the words the call must carry (SI and DI 0
// unless named) and what the port BIOS answers over the registers as sent.
struct CallCase {
    CallCase(std::string name_, std::vector<Step> steps_, std::string tail_, Words sent_,
             Words answer_ = kTellingAnswer)
        : name(std::move(name_)),
          steps(std::move(steps_)),
          tail(std::move(tail_)),
          sent(sent_),
          answer(answer_) {}

    std::string name;  // a test name: letters, digits and '_'
    std::vector<Step> steps;
    std::string tail;
    Words sent;
    Words answer;
};

// Runs the case against a test port BIOS of its own and checks the whole
// screen and the one call received.
void Check(const std::string& program, const CallCase& run_case);

// Test names and failure messages show a case by its name.
inline void PrintTo(const CallCase& run_case, std::ostream* os) {
    *os << run_case.name;
}
inline std::string CaseName(const testing::TestParamInfo<CallCase>& info) {
    return info.param.name;
}

}  // namespace rig
