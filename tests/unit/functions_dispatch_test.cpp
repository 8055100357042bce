// The conventions every function keeps: what fails, and that a failure
// answers AH 0xFF and leaves everything else as it was.
#include <set>
#include <stdexcept>

#include "tests/unit/adapter_test_fixture.h"

namespace portbios::testing {
namespace functions_dispatch_test {
namespace {

// What a program can see of a port without changing it.
struct PortSnapshot {
    wire::CpuRegisters settings;  // 0x0C
    wire::CpuRegisters lines;     // 0x05 read
    wire::CpuRegisters count;     // 0x0A
    bool operator==(const PortSnapshot&) const = default;
};

class DispatchTest : public AdapterTest {
protected:
    PortSnapshot Snapshot(std::uint16_t port) {
        return {Call(0x0C00, port), Call(0x0500, port, 0), Call(0x0A00, port)};
    }

    void ExpectFailsUntouched(const wire::CpuRegisters& in) {
        const PortSnapshot before = Snapshot(0);
        CallState call{now_};
        CallOutcome outcome = Serve(in, call);
        ASSERT_TRUE(outcome.reply.has_value());
        wire::CpuRegisters expected = in;
        SetHighByte(expected.ax, kFailedAh);
        EXPECT_EQ(outcome.reply->regs, expected);
        EXPECT_TRUE(outcome.reply->writes.empty());
        EXPECT_EQ(Snapshot(0), before);
        EXPECT_FALSE(Port(0).BreakActive());
    }
};

struct FailingCall {
    const char* why;
    std::uint16_t ax;
    std::uint16_t bx;
    std::uint16_t cx;
};

TEST_F(DispatchTest, BadCallsAnswerFfAndChangeNothing) {
    const FailingCall calls[] = {
        {"no function 0x16", 0x1600, 0x5A5A, 0x3C3C},
        {"no function 0x80", 0x8000, 0x5A5A, 0x3C3C},
        {"no function 0xFF", 0xFF00, 0x5A5A, 0x3C3C},
        {"0x13 takes AL 0 only", 0x1301, 0x5A5A, 0x3C3C},
        {"0x15 takes AL 0 only", 0x1502, 0x5A5A, 0x3C3C},
        {"0x04 break code 2", 0x0402, 0x0000, 0x0307},
        {"0x04 parity 3", 0x0401, 0x0300, 0x0307},
        {"0x04 stop bits code 2", 0x0401, 0x0002, 0x0307},
        {"0x04 word length code 4", 0x0401, 0x0000, 0x0407},
        {"0x04 rate index 18", 0x0401, 0x0000, 0x0312},
        {"0x05 direction 2", 0x0502, 0x0000, 0x3C3C},
        {"0x05 write of a line that does not exist", 0x0501, 0x0004, 0x3C3C},
        {"0x07 selector 2", 0x0702, 0x0019, 0x3C3C},
        {"0x1E software flow 4", 0x1E00, 0x0400, 0x0000},
        {"0x1E hardware flow bit 2", 0x1E00, 0x0004, 0x0000},
        {"0x1E hardware flow bit 6", 0x1E00, 0x0040, 0x0000},
        {"0x1E XON and XOFF the same", 0x1E00, 0x0300, 0x4141},
        {"0x1E new XON equal to the kept XOFF", 0x1E00, 0x0300, 0x0013},
    };
    for (const FailingCall& call : calls) {
        SCOPED_TRACE(call.why);
        ExpectFailsUntouched(Regs(call.ax, 0, call.bx, call.cx));
    }
}

TEST_F(DispatchTest, EveryFunctionFailsForAPortTheAdapterDoesNotHave) {
    std::set<std::uint8_t> codes;
    for (auto group :
         {StatusFunctions(), LineFunctions(), TransferFunctions(), ControlFunctions()}) {
        for (const FunctionEntry& entry : group) {
            if (entry.port == PortUse::Channel) codes.insert(entry.code);
        }
    }
    ASSERT_FALSE(codes.empty());
    for (std::uint8_t code : codes) {
        for (std::uint16_t port :
             {std::uint16_t{16}, std::uint16_t{0x0100}, std::uint16_t{0xFFFF}}) {
            SCOPED_TRACE(::testing::Message()
                         << "AH " << std::hex << int{code} << " port " << port);
            ExpectFailsUntouched(Regs(Word(code, 0), port, 0x0000, 0x0307));
        }
    }
}

TEST_F(DispatchTest, AnotherInterruptIsNotServed) {
    wire::CallRequest request{
        .interrupt = 0x21, .program = "test", .regs = Regs(0x0300, 0), .windows = {}};
    CallState call{now_};
    CallOutcome outcome = adapter_.Serve(request, call, now_);
    ASSERT_TRUE(outcome.reply.has_value());
    EXPECT_EQ(Ah(outcome.reply->regs), kFailedAh);
}

TEST(FunctionTableTest, TwoEntriesForOneCodeAreRefused) {
    static constexpr FunctionEntry kFirst[] = {{.code = 0x42, .name = "first"}};
    static constexpr FunctionEntry kSecond[] = {{.code = 0x42, .name = "second"}};
    const std::span<const FunctionEntry> groups[] = {kFirst, kSecond};
    EXPECT_THROW(FunctionTable{groups}, std::logic_error);
}

}  // namespace
}  // namespace functions_dispatch_test
}  // namespace portbios::testing
