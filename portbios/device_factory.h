// Devices for channels bound to something real instead of the simulated line.
#pragma once

#include <memory>

#include "portbios/adapter_config.h"
#include "portbios/channel_device.h"

namespace portbios {

// The device `binding` names, serving `client`: a tty for a device path, a
// port on a device server for rfc2217://host:port. Throws std::runtime_error
// naming the target when it cannot be had (does not exist, cannot be opened,
// is in use).
std::unique_ptr<ChannelDevice> MakeBoundDevice(const BindingConfig& binding,
                                               DeviceClient& client);

// The two kinds, each in its own file.
std::unique_ptr<ChannelDevice> MakeTtyDevice(const BindingConfig& binding, DeviceClient& client);
std::unique_ptr<ChannelDevice> MakeNetworkDevice(const BindingConfig& binding,
                                                 DeviceClient& client);

}  // namespace portbios
