/*
 * Picks the device kind from the target's prefix alone; exceptions from either maker pass through
 * to the caller.
 */
#include "portbios/device_factory.h"

#include <string_view>

namespace portbios {

std::unique_ptr<ChannelDevice> MakeBoundDevice(const BindingConfig& binding,
                                               DeviceClient& client) {
    constexpr std::string_view kNetworkScheme = "rfc2217://";
    if (std::string_view(binding.target).starts_with(kNetworkScheme)) {
        return MakeNetworkDevice(binding, client);
    }
    return MakeTtyDevice(binding, client);
}

}  // namespace portbios
