// The status model (portbios/status/status.h) read from the adapter: every
// port as it stands, read without changing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "portbios/status/pair_status.h"
#include "portbios/status/status.h"

namespace portbios {

class Adapter;

// Every port of `adapter`, in port order.
std::vector<PortStatus> StatusOf(const Adapter& adapter);
// One port; nullopt when the adapter has none of that number.
std::optional<PortStatus> StatusOf(const Adapter& adapter, std::uint16_t port);
// Every pair of `adapter`, in the order of its configuration.
std::vector<PairStatus> PairStatusOf(const Adapter& adapter);

}  // namespace portbios
