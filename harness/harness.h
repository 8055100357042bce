// What every program of the suite shares: the register sets, the call to the
// port BIOS in its two forms, the port-number prompt, key reading and the
// zero flag. Numeric entry and the rest of the console are the platform's
// `dos::scanf`, `dos::printf` and friends, used directly by the programs.
#pragma once

#include <cstdint>

#include "platform/console/console.h"
#include "platform/dos/farmem.h"
#include "platform/dos/interrupt.h"
#include "platform/dos/registers.h"
#include "portbios/wire/protocol.h"

// The interrupt through which the port BIOS is reached.
inline constexpr int kPortBiosInterrupt = 0x14;

// What a program's port number holds until one is read (a mistyped port,
// input that has ended): the port no adapter has, DX 0xFFFF.
using portbios::wire::kNoPort;

// Prints "\nEnter DX : ", reads the port number in decimal into `dx` (left as
// it was, kNoPort, when no number can be read), then drops keys typed ahead.
void AskPort(std::int16_t& dx);

// Drops every key waiting in the keyboard queue; never waits.
void FlushKeys();

// One key, without echo, folded to upper case.
int GetKeyUpper();

// The int86 form: AX, BX, CX, DX, SI, DI in and out, flags and carry out.
// Returns AX after the call.
int CallPortBios(REGS& regs);

// The intr form: every register of the pack in and out, the flags word out.
void CallPortBios(REGPACK& sregs);

// 1 when the zero flag (bit 6) is set in `flags`, else 0.
int ZeroFlag(std::uint16_t flags);
