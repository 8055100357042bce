#include "portbios/adapter/device_factory.h"

#include <string_view>

#include "portbios/devices/remote/network_device.h"
#include "portbios/devices/tty/tty_device.h"

namespace portbios {

std::unique_ptr<ChannelDevice> MakeBoundDevice(const BindingConfig& binding, DeviceClient& client,
                                               EventLoop& loop) {
    constexpr std::string_view kNetworkScheme = "rfc2217://";
    if (std::string_view(binding.target).starts_with(kNetworkScheme)) {
        return MakeNetworkDevice(binding.target, binding.port, client, loop);
    }
    return MakeTtyDevice(binding.target, binding.port, client, loop);
}

}  // namespace portbios
