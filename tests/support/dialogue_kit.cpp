#include "tests/support/dialogue_kit.h"

#include "platform/dos/farmem.h"
#include "portbios/wire/far_address.h"
#include "tests/support/piped_run.h"
#include "tests/support/text.h"

namespace rig {
namespace {

namespace wire = portbios::wire;

// Each register of the set, by name, with the word a Words may name for it.
struct Word {
    const char* name;
    std::uint16_t wire::CpuRegisters::*in_set;
    // An empty optional means that the word is not named, which is different from naming it with
    // the value 0.
    std::optional<std::uint16_t> Words::*in_words;
};

// A register left out of this table would be neither set by Registers nor compared by
// ReceivedOnce, and no test would tell.
constexpr Word kWords[] = {
    {"AX", &wire::CpuRegisters::ax, &Words::ax},
    {"BX", &wire::CpuRegisters::bx, &Words::bx},
    {"CX", &wire::CpuRegisters::cx, &Words::cx},
    {"DX", &wire::CpuRegisters::dx, &Words::dx},
    {"SI", &wire::CpuRegisters::si, &Words::si},
    {"DI", &wire::CpuRegisters::di, &Words::di},
    {"BP", &wire::CpuRegisters::bp, &Words::bp},
    {"DS", &wire::CpuRegisters::ds, &Words::ds},
    {"ES", &wire::CpuRegisters::es, &Words::es},
    {"flags", &wire::CpuRegisters::flags, &Words::flags},
};

}  // namespace

// Typing "3" at "\nEnter DX : " gives the keys "3<enter>" and the echo "3\n", so Screen shows the
// step as "\nEnter DX : 3\n".
Step Entry(const std::string& prompt, const std::string& typed) {
    return {prompt, typed + "<enter>", typed + "\n"};
}

Step Key(const std::string& prompt, const std::string& key) {
    return {prompt, key};
}

Step Port(const std::string& typed) {
    return Entry("\nEnter DX : ", typed);
}

std::string Screen(const std::vector<Step>& steps, const std::string& tail) {
    std::string screen;
    for (const Step& step : steps) screen += step.prompt + step.echo;
    return screen + tail;
}

RunOptions Against(const TestPortBios& bios) {
    RunOptions options;
    options.socket_path = bios.SocketPath();
    return options;
}

testing::AssertionResult Converse(Dialogue& run, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        // Steps are written with "\n", but the terminal delivers "\r\n", so the prompt is
        // converted before it is looked for; the keys go as they are.
        testing::AssertionResult answered = run.Answer(PtyText(step.prompt), step.keys);
        if (!answered) return answered;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult RunSteps(const std::string& program, const RunOptions& options,
                                  const std::vector<Step>& steps, std::string& output) {
    Dialogue run(program, options);
    testing::AssertionResult result = Converse(run, steps);
    if (result) result = run.WaitCleanExit();
    // Filled on failure too, so that the caller can show how far the program came.
    output = run.Output();
    return result;
}

testing::AssertionResult RunSteps(const std::string& program, const TestPortBios& bios,
                                  const std::vector<Step>& steps, std::string& output) {
    return RunSteps(program, Against(bios), steps, output);
}

testing::AssertionResult RunScripted(const std::string& program, const TestPortBios& bios,
                                     const std::string& input, std::string& output) {
    PipedResult result;
    testing::AssertionResult ran = RunPiped(program, input, Against(bios), result, 60000);
    output = result.out;
    if (!ran) return ran;
    // A run without an exit code also differs from 0 and is reported as status -1.
    if (result.exit_code != 0) {
        return testing::AssertionFailure() << program << " ended with status "
                                           << result.exit_code.value_or(-1) << ": " << result.err;
    }
    return testing::AssertionSuccess();
}

wire::CpuRegisters Registers(const Words& words, const wire::CpuRegisters& base) {
    wire::CpuRegisters regs = base;
    for (const Word& word : kWords) {
        // Tests whether the word is named, not its value: a named 0 overwrites the base. With only
        // ax named as 0x61B0, a base of ax 1 and bx 5 becomes ax 0x61B0 and bx 5.
        if (const std::optional<std::uint16_t>& value = words.*word.in_words) {
            regs.*word.in_set = *value;
        }
    }
    return regs;
}

testing::AssertionResult ReceivedOnce(const ScriptedPortBios& bios, const Words& expected,
                                      wire::CallRequest* call) {
    const std::vector<wire::CallRequest> calls = bios.Calls();
    if (calls.size() != 1) {
        return testing::AssertionFailure() << calls.size() << " calls, one expected";
    }
    // Handed out before the words are compared, so the caller has the call even when they differ.
    if (call != nullptr) *call = calls[0];
    const wire::CpuRegisters& got = calls[0].regs;
    std::string received;
    std::string wanted;
    bool differs = false;
    for (const Word& word : kWords) {
        received += std::string(" ") + word.name + " " + Hex(got.*word.in_set, 4);
        if (const std::optional<std::uint16_t>& value = expected.*word.in_words) {
            wanted += std::string(" ") + word.name + " " + Hex(*value, 4);
            // The loop does not stop at the first difference, so that the message lists every
            // register received beside every word expected.
            differs = differs || got.*word.in_set != *value;
        }
    }
    if (!differs) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "received" << received << "; expected" << wanted;
}

testing::AssertionResult HandsOverItsBuffer(const wire::CallRequest& call, std::size_t size) {
    if (call.regs.es != dos::ProgramSegment()) {
        return testing::AssertionFailure() << "ES " << Hex(call.regs.es, 4);
    }
    // Checked before windows[0] is read, which an empty list does not have.
    if (call.windows.size() != 1) {
        return testing::AssertionFailure() << call.windows.size() << " windows";
    }
    const wire::MemoryWindow& window = call.windows[0];
    const std::uint32_t at = wire::LinearAddress(call.regs.es, call.regs.bx);
    if (window.linear != at || window.bytes.size() != size) {
        return testing::AssertionFailure() << "window of " << window.bytes.size() << " bytes at "
                                           << Hex(window.linear, 5) << ", ES:BX " << Hex(at, 5);
    }
    return testing::AssertionSuccess();
}

std::string WithAddress(std::string screen, const wire::CpuRegisters& sent) {
    const std::string address = Hex(sent.es, 4) + ":" + Hex(sent.bx, 4);
    const std::string mark = "{ESBX}";
    // Each search starts again at the front, and the loop ends because the address put in has no
    // brace and so cannot form a new mark. With ES 0x1234 and BX 0x0100 each mark becomes
    // "1234:0100".
    for (std::size_t at = screen.find(mark); at != std::string::npos; at = screen.find(mark)) {
        screen.replace(at, mark.size(), address);
    }
    return screen;
}

void Check(const std::string& program, const CallCase& run_case) {
    TestPortBios bios;
    bios.AnswerRegisters([&run_case](const wire::CallRequest& request) {
        return Registers(run_case.answer, request.regs);
    });
    std::string output;
    ASSERT_TRUE(RunSteps(program, bios, run_case.steps, output));
    EXPECT_EQ(output, ExitedPtyText(Screen(run_case.steps, run_case.tail))) << Printable(output);
    Words sent = run_case.sent;
    if (!sent.si) sent.si = 0;
    if (!sent.di) sent.di = 0;
    EXPECT_TRUE(ReceivedOnce(bios, sent));
}

}  // namespace rig
