#include "portbios/serve/served_port.h"

#include <stdexcept>
#include <string_view>

#include "portbios/serve/network_port.h"
#include "portbios/serve/pty_port.h"

namespace portbios::serve {

std::unique_ptr<ServedPort> MakeServedPort(const std::string& target, std::uint16_t port,
                                           const LineSettings& settings,
                                           const LineEventSink& events,
                                           std::vector<ServeNotice>& notices, EventLoop& loop) {
    constexpr std::string_view kPty = "pty:";
    if (std::string_view(target).starts_with(kPty)) {
        return std::make_unique<PtyPort>(target.substr(kPty.size()), port, settings, events, loop);
    }
    return std::make_unique<NetworkPort>(target, port, settings, events, notices, loop);
}

}  // namespace portbios::serve
