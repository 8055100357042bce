// The register-level software interrupt call, in its two forms.
//
// There is no interrupt 0x14 on Linux: the call is carried to the resident
// port BIOS (portbiosd) over a Unix-domain socket, together with the program
// buffers that far pointers may address (farmem.h), and its answer is stored
// back. The layer carries registers and memory and knows nothing of what the
// function codes mean. A call that cannot be carried out (no port BIOS, or it
// went away in the middle of the call) ends the program with one line on
// standard error and a nonzero status: no result is ever made up.
#pragma once

#include "platform/dos/registers.h"

namespace dos {

// Loads AX, BX, CX, DX, SI, DI from `in->x`, issues the interrupt and stores
// AX, BX, CX, DX, SI, DI, the flags word and the carry bit (cflag) into
// `out->x`. DS and ES are the program's data segment. Returns AX.
int int86(int interrupt, REGS* in, REGS* out);

// Loads every register of `regs` but the flags, issues the interrupt and
// stores every register and the flags word back into `regs`.
void intr(int interrupt, REGPACK* regs);

}  // namespace dos
