/*
 * Picks the class that serves a target: a pty target becomes a PtyPort at the target's link, and
 * the other kinds share NetworkPort.
 */
#include "portbios/serve/served_port.h"

#include <stdexcept>

#include "portbios/serve/network_port.h"
#include "portbios/serve/pty_port.h"

namespace portbios::serve {

std::unique_ptr<ServedPort> MakeServedPort(const ServeTarget& target, std::uint16_t port,
                                           const LineSettings& settings,
                                           const LineEventSink& events,
                                           std::vector<ServeNotice>& notices, EventLoop& loop) {
    switch (target.kind) {
        case ServeTarget::Kind::Pty:
            return std::make_unique<PtyPort>(target.link, port, settings, events, loop);
        // RFC 2217 and plain TCP are told apart by NetworkPort, which gets the whole target, and
        // also the notices.
        case ServeTarget::Kind::Network:
        case ServeTarget::Kind::Raw:
            break;
    }
    return std::make_unique<NetworkPort>(target, port, settings, events, notices, loop);
}

}  // namespace portbios::serve
