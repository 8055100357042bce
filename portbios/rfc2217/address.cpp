/*
 * Splits a port's network address into host and service by finding the colon between them, then
 * checks the digits before converting them. A failure at any step gives nullopt, never a partly
 * filled result.
 */
#include "portbios/rfc2217/address.h"

#include <algorithm>

namespace portbios::rfc2217 {

namespace {

constexpr std::string_view kScheme = "rfc2217://";

}  // namespace

std::optional<PortAddress> ParsePortAddress(std::string_view target) {
    if (!target.starts_with(kScheme)) return std::nullopt;
    std::string_view rest = target.substr(kScheme.size());
    PortAddress parsed;
    std::size_t colon = 0;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        // A colon must follow the bracket directly; "[::1]" and "[::1]7000" both fail here.
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        parsed.host = std::string(rest.substr(1, close - 1));
        if (parsed.host.empty()) return std::nullopt;
        colon = close + 1;
    } else {
        // The last colon is taken, so "::1:7000" leaves "::1" as host, which the colon check below
        // refuses.
        colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        parsed.host = std::string(rest.substr(0, colon));
        if (parsed.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs []
    }
    const std::string_view service = rest.substr(colon + 1);
    // Checked first so that std::stoul cannot throw: at most 99999 reaches it. Leading zeros pass,
    // "00080" giving port 80.
    if (service.empty() || service.size() > 5 ||
        !std::all_of(service.begin(), service.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long number = std::stoul(std::string(service));
    if (number > 65535) return std::nullopt;
    parsed.service = std::string(service);
    parsed.tcp_port = static_cast<std::uint16_t>(number);
    return parsed;
}

}  // namespace portbios::rfc2217
