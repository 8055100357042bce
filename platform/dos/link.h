// The program's link to the resident port BIOS, and the program memory that
// travels with each call.
//
// One connection per program run, opened on the first call and kept. When no
// port BIOS answers at the socket, the link starts one (portbiosd beside the
// program, or $PORTBIOS_DAEMON) and connects again, for up to five seconds.
// A call that cannot be carried out ends the program: one line on standard
// error, on a line of its own ("svc08: cannot reach the port BIOS at PATH:
// reason", the reason telling whether it could not be reached, went away
// between two calls, or in the middle of one) and exit status 1 through
// std::exit, so that the console's exit handler puts the terminal back. A
// result is never made up.
//
// A program that finds the port BIOS gone where one had been (its socket
// left by one that ended without removing it, or the connection it used
// closed between two calls) starts one as above and says so once: "the port
// BIOS was restarted; ports are back at their defaults".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "portbios/wire/protocol.h"

namespace dos::link {

// What carries the calls: the connection to the daemon, unless a test has
// put a link of its own in its place (Replace).
class Link {
public:
    virtual portbios::wire::CallReply Call(const portbios::wire::CallRequest& request) = 0;
    virtual std::vector<std::uint8_t> Peek(std::uint32_t linear, std::uint16_t length) = 0;

protected:
    ~Link() = default;
};

// Puts `link` in place of the connection for the calls that follow, or the
// connection back for nullptr; gives the link it replaced (nullptr for the
// connection). The connection is opened on its first call, so a process
// whose calls all go to a replacement never reaches for a daemon.
Link* Replace(Link* link);

// What runs before the link writes a message on standard error: it puts
// the screen on a fresh line where the program's output is left in the
// middle of one (the harness sets it). Null: nothing.
void SetBeforeMessage(void (*before_message)());

// Carries one interrupt call to the port BIOS and gives its answer.
portbios::wire::CallReply Call(const portbios::wire::CallRequest& request);

// `length` bytes of the port BIOS's own memory at a linear address.
std::vector<std::uint8_t> Peek(std::uint32_t linear, std::uint16_t length);

// The recorded program buffers (farmem.h), each whole, as the windows of a call.
std::vector<portbios::wire::MemoryWindow> ProgramWindows();
// The same into `windows`, in the storage it holds from the last call.
void ProgramWindowsInto(std::vector<portbios::wire::MemoryWindow>& windows);

// Stores what a call wrote back, but only writes that lie wholly inside one
// recorded buffer: the port BIOS may not touch the rest of the program.
void StoreWrites(std::span<const portbios::wire::MemoryWindow> writes);

}  // namespace dos::link
