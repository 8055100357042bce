/*
 * Throws for every network binding without using the client; the message opens with the binding's
 * target.
 */
#include <stdexcept>

#include "portbios/device_factory.h"

namespace portbios {

std::unique_ptr<ChannelDevice> MakeNetworkDevice(const BindingConfig& binding, DeviceClient&) {
    throw std::runtime_error(binding.target + ": channels on device servers are not available yet");
}

}  // namespace portbios
