#include "portbios/config/targets.h"

#include <algorithm>
#include <string>

namespace portbios {
namespace {

constexpr std::string_view kNetworkScheme = "rfc2217://";
constexpr std::string_view kRawScheme = "tcp://";
constexpr std::string_view kPtyScheme = "pty:";
constexpr std::string_view kLoopbackHost = "127.0.0.1";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The letters of a host name or an IPv4 address; an IPv6 address in
// brackets has colons too, and a zone after '%'. Nothing that could end
// the host early or act on a terminal.
bool IsHostCharacter(char c, bool bracketed) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c)) return true;
    if (c == '-' || c == '.' || c == '_') return true;
    return bracketed && (c == ':' || c == '%');
}

// HOST:PORT after the scheme: the host as written (without its brackets;
// may be empty), the port one to five digits up to 65535.
std::optional<NetworkPlace> ParseNetworkPlace(std::string_view rest) {
    NetworkPlace place;
    std::size_t colon = 0;
    bool bracketed = false;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        place.host = std::string(rest.substr(1, close - 1));
        if (place.host.empty()) return std::nullopt;
        colon = close + 1;
        bracketed = true;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        place.host = std::string(rest.substr(0, colon));
    }
    // An IPv6 address outside brackets has colons of its own: refused.
    if (!std::all_of(place.host.begin(), place.host.end(),
                     [bracketed](char c) { return IsHostCharacter(c, bracketed); })) {
        return std::nullopt;
    }
    const std::string_view service = rest.substr(colon + 1);
    if (service.empty() || service.size() > 5 ||
        !std::all_of(service.begin(), service.end(), IsDigit)) {
        return std::nullopt;
    }
    const unsigned long number = std::stoul(std::string(service));
    if (number > 65535) return std::nullopt;
    place.service = std::string(service);
    place.tcp_port = static_cast<std::uint16_t>(number);
    return place;
}

bool HasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<DeviceTarget> ParseDeviceTarget(std::string_view text) {
    if (text.empty() || HasNul(text)) return std::nullopt;
    DeviceTarget target{.kind = DeviceTarget::Kind::Tty, .text = std::string(text), .server = {}};
    if (!text.starts_with(kNetworkScheme)) {
        // A place of another scheme (telnet://, tcp://) is not a path.
        if (text.find("://") != std::string_view::npos) return std::nullopt;
        return target;
    }
    std::optional<NetworkPlace> server = ParseNetworkPlace(text.substr(kNetworkScheme.size()));
    if (!server || server->host.empty() || server->tcp_port == 0) return std::nullopt;
    target.kind = DeviceTarget::Kind::Network;
    target.server = std::move(*server);
    return target;
}

std::optional<ServeTarget> ParseServeTarget(std::string_view text) {
    if (HasNul(text)) return std::nullopt;
    ServeTarget target{
        .kind = ServeTarget::Kind::Network, .text = std::string(text), .listen = {}, .link = {}};
    if (text.starts_with(kPtyScheme)) {
        if (text.size() == kPtyScheme.size()) return std::nullopt;
        target.kind = ServeTarget::Kind::Pty;
        target.link = std::string(text.substr(kPtyScheme.size()));
        return target;
    }
    std::string_view scheme = kNetworkScheme;
    if (text.starts_with(kRawScheme)) {
        scheme = kRawScheme;
        target.kind = ServeTarget::Kind::Raw;
    } else if (!text.starts_with(kNetworkScheme)) {
        return std::nullopt;
    }
    std::optional<NetworkPlace> listen = ParseNetworkPlace(text.substr(scheme.size()));
    if (!listen) return std::nullopt;
    if (listen->host.empty()) listen->host = std::string(kLoopbackHost);
    target.listen = std::move(*listen);
    return target;
}

}  // namespace portbios
