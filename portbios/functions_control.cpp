// Driver information and the channel's switches: 0x06 driver information,
// 0x17 transmit pause, 0x18 receive pause, 0x1B and 0x1C water marks, 0x1F
// event mask, 0x20 loopback, 0x21 receive time-out, 0x22 event reporting,
// 0xFB lines and transmit flow, 0xFD counts. Driver information is about the
// adapter (PortUse::None, CallContext::adapter; the name is at
// kDriverNamePointer of memory_resident.h).
#include <array>

#include "portbios/functions_common.h"

namespace portbios {
namespace {

constexpr std::array<FunctionEntry, 0> kControlFunctions{};

}  // namespace

std::span<const FunctionEntry> ControlFunctions() { return kControlFunctions; }

}  // namespace portbios
