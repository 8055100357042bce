// A channel's device on a Linux tty: a serial port or a pseudo-terminal
// (how it works: tty_device.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "portbios/loop/event_loop.h"
#include "portbios/serial/device.h"

namespace portbios {

// The tty at `path`, serving `client`, the channel of `port`, its
// descriptor and its looks at the modem lines in `loop`. Throws
// std::runtime_error naming the device when it cannot be had (does not
// exist, is not a tty, cannot be opened, is in use).
std::unique_ptr<ChannelDevice> MakeTtyDevice(const std::string& path, std::uint16_t port,
                                             DeviceClient& client, EventLoop& loop);

}  // namespace portbios
