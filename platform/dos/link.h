// The program's link to the resident port BIOS, and the program memory that
// travels with each call.
//
// One connection per program run, opened on the first call and kept. When no
// port BIOS answers at the socket, the link starts one (portbiosd beside the
// program, or $PORTBIOS_DAEMON) and connects again, for up to five seconds.
// A call that cannot be carried out ends the program: one line on standard
// error ("svc08: cannot reach the port BIOS at PATH: reason") and exit status
// 1 through std::exit, so that the console's exit handler puts the terminal
// back. A result is never made up.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "portbios/wire/protocol.h"

namespace dos::link {

// Carries one interrupt call to the port BIOS and gives its answer.
portbios::wire::CallReply Call(const portbios::wire::CallRequest& request);

// `length` bytes of the port BIOS's own memory at a linear address.
std::vector<std::uint8_t> Peek(std::uint32_t linear, std::uint16_t length);

// The recorded program buffers (farmem.h), each whole, as the windows of a call.
std::vector<portbios::wire::MemoryWindow> ProgramWindows();

// Stores what a call wrote back, but only writes that lie wholly inside one
// recorded buffer: the port BIOS may not touch the rest of the program.
void StoreWrites(std::span<const portbios::wire::MemoryWindow> writes);

}  // namespace dos::link
