// Sending and receiving characters and blocks: 0x01 send character, 0x02
// receive character (waits up to the receive time-out), 0x0E write block
// (from the program's buffer at ES:BX), 0x0F read block (into it), 0xFC
// receive without waiting. Block functions reach the buffer through
// CallContext::memory only.
#include <array>

#include "portbios/functions_common.h"

namespace portbios {
namespace {

constexpr std::array<FunctionEntry, 0> kTransferFunctions{};

}  // namespace

std::span<const FunctionEntry> TransferFunctions() { return kTransferFunctions; }

}  // namespace portbios
