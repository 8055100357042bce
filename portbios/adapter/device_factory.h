// Devices for channels bound to something real instead of the simulated line.
#pragma once

#include <memory>

#include "portbios/config/adapter_config.h"
#include "portbios/loop/event_loop.h"
#include "portbios/serial/device.h"

namespace portbios {

// The device `binding` names, serving `client`: a tty, or a port on a device
// server, its descriptor and timers in `loop`. Throws std::runtime_error naming the target when it cannot be had
// (does not exist, cannot be opened, is in use, its host is not found).
std::unique_ptr<ChannelDevice> MakeBoundDevice(const BindingConfig& binding, DeviceClient& client,
                                               EventLoop& loop);

}  // namespace portbios
