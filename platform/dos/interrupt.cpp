// int86 and intr: the register set goes to the port BIOS with every recorded
// program buffer, and the answer comes back into the same set. The request
// is built whole before anything is stored, so one set may be both the input
// and the output.
#include "platform/dos/interrupt.h"

#include <cerrno>

#include "platform/dos/farmem.h"
#include "platform/dos/link.h"

namespace dos {
namespace {

namespace wire = portbios::wire;

// The flags a call is issued with: the caller's own, all clear here.
constexpr std::uint16_t kCallerFlags = 0;
constexpr std::uint16_t kCarryFlag = 0x0001;

wire::CpuRegisters CallRegisters(const wire::CpuRegisters& regs, int interrupt) {
    // Its storage (the name, the windows) serves every call of the thread.
    thread_local wire::CallRequest request;
    request.interrupt = static_cast<std::uint8_t>(interrupt);
    request.program.assign(program_invocation_short_name);
    request.regs = regs;
    link::ProgramWindowsInto(request.windows);
    wire::CallReply reply = link::Call(request);
    link::StoreWrites(reply.writes);
    return reply.regs;
}

}  // namespace

int int86(int interrupt, REGS* in, REGS* out) {
    wire::CpuRegisters regs;
    regs.ax = in->x.ax;
    regs.bx = in->x.bx;
    regs.cx = in->x.cx;
    regs.dx = in->x.dx;
    regs.si = in->x.si;
    regs.di = in->x.di;
    regs.bp = 0;  // the caller's own, which it keeps
    regs.ds = ProgramSegment();
    regs.es = ProgramSegment();
    regs.flags = kCallerFlags;

    wire::CpuRegisters result = CallRegisters(regs, interrupt);
    out->x.ax = result.ax;
    out->x.bx = result.bx;
    out->x.cx = result.cx;
    out->x.dx = result.dx;
    out->x.si = result.si;
    out->x.di = result.di;
    out->x.flags = result.flags;
    out->x.cflag = (result.flags & kCarryFlag) != 0 ? 1 : 0;
    return out->x.ax;
}

void intr(int interrupt, REGPACK* regs) {
    wire::CpuRegisters in;
    in.ax = regs->r_ax;
    in.bx = regs->r_bx;
    in.cx = regs->r_cx;
    in.dx = regs->r_dx;
    in.bp = regs->r_bp;
    in.si = regs->r_si;
    in.di = regs->r_di;
    in.ds = regs->r_ds;
    in.es = regs->r_es;
    in.flags = kCallerFlags;

    wire::CpuRegisters result = CallRegisters(in, interrupt);
    regs->r_ax = result.ax;
    regs->r_bx = result.bx;
    regs->r_cx = result.cx;
    regs->r_dx = result.dx;
    regs->r_bp = result.bp;
    regs->r_si = result.si;
    regs->r_di = result.di;
    regs->r_ds = result.ds;
    regs->r_es = result.es;
    regs->r_flags = result.flags;
}

}  // namespace dos
