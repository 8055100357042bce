#include "harness/harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/link.h"

namespace {

// A message of the link on standard error begins on a line of its own: where
// standard output goes to the same place (the terminal) and the program's
// output stands in the middle of a line, that line is ended first.
void EndTheScreensLine() {
    struct stat out {};
    struct stat err {};
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return;
    if (out.st_dev != err.st_dev || out.st_ino != err.st_ino) return;
    if (!dos::OutputAtLineStart()) dos::printf("\n");
}

[[maybe_unused]] const bool kMessagesOnTheirOwnLine = [] {
    dos::link::SetBeforeMessage(EndTheScreensLine);
    return true;
}();

}  // namespace

void AskPort(std::int16_t& dx) {
    dos::printf("\nEnter DX : ");
    dos::scanf("%d", &dx);
    FlushKeys();
}

void FlushKeys() {
    while (dos::kbhit()) {
        dos::getch();
    }
}

int GetKeyUpper() {
    return dos::toupper(dos::getch());
}

int CallPortBios(REGS& regs) {
    return dos::int86(kPortBiosInterrupt, &regs, &regs);
}

void CallPortBios(REGPACK& sregs) {
    dos::intr(kPortBiosInterrupt, &sregs);
}

int ZeroFlag(std::uint16_t flags) {
    constexpr std::uint16_t kZeroFlag = 0x0040;
    return (flags & kZeroFlag) != 0 ? 1 : 0;
}
