/*
 * Ends every tty binding in std::runtime_error, target first in its text, so callers never receive
 * a null device.
 */
#include <stdexcept>

#include "portbios/device_factory.h"

namespace portbios {

std::unique_ptr<ChannelDevice> MakeTtyDevice(const BindingConfig& binding, DeviceClient&) {
    throw std::runtime_error(binding.target + ": channels bound to ttys are not available yet");
}

}  // namespace portbios
