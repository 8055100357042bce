/*
 * Picks the maker of a bound port's device by the kind of its target: a network target is handed
 * over whole, a tty only as its text.
 */
#include "portbios/adapter/device_factory.h"

#include "portbios/devices/remote/network_device.h"
#include "portbios/devices/tty/tty_device.h"

namespace portbios {

std::unique_ptr<ChannelDevice> MakeBoundDevice(const BindingConfig& binding, DeviceClient& client,
                                               EventLoop& loop) {
    switch (binding.target.kind) {
        case DeviceTarget::Kind::Network:
            return MakeNetworkDevice(binding.target, binding.port, client, loop);
        case DeviceTarget::Kind::Tty:
            break;
    }
    // Outside the switch, so that a kind without a case of its own also ends here.
    return MakeTtyDevice(binding.target.text, binding.port, client, loop);
}

}  // namespace portbios
