#include "portbios/config/values.h"

#include <charconv>
#include <limits>
#include <string>

#include "portbios/config/targets.h"

namespace portbios {
namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::uint32_t kMaxPort = std::numeric_limits<std::uint16_t>::max();

bool IsSeparator(char c) {
    return c == ',' || kBlanks.find(c) != std::string_view::npos;
}

// The non-empty items of a list separated by commas or blanks.
std::vector<std::string_view> Items(std::string_view value) {
    std::vector<std::string_view> items;
    std::size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && IsSeparator(value[at])) ++at;
        std::size_t end = at;
        while (end < value.size() && !IsSeparator(value[end])) ++end;
        if (end > at) items.push_back(value.substr(at, end - at));
        at = end;
    }
    return items;
}

std::optional<std::uint16_t> ParsePort(std::string_view value) {
    const std::optional<std::uint32_t> port = ParseNumber(value, 0, kMaxPort);
    if (!port) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

}  // namespace

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint32_t> ParseNumber(std::string_view value, std::uint32_t min,
                                         std::uint32_t max) {
    value = Trim(value);
    int base = 10;
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        value.remove_prefix(2);
        base = 16;
    }
    // from_chars takes a sign; a number here has none.
    if (value.empty() || value[0] == '-' || value[0] == '+') return std::nullopt;
    std::uint32_t number = 0;
    const char* end = value.data() + value.size();
    const auto [stopped, error] = std::from_chars(value.data(), end, number, base);
    if (error != std::errc() || stopped != end || number < min || number > max) {
        return std::nullopt;
    }
    return number;
}

std::optional<bool> ParseSwitch(std::string_view value) {
    value = Trim(value);
    for (std::string_view on : {"on", "yes", "true", "1"}) {
        if (value == on) return true;
    }
    for (std::string_view off : {"off", "no", "false", "0"}) {
        if (value == off) return false;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint16_t>> ParsePortList(std::string_view value) {
    std::vector<std::uint16_t> ports;
    const std::vector<std::string_view> items = Items(value);
    if (items.empty()) return std::nullopt;
    for (std::string_view item : items) {
        const std::size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            const std::optional<std::uint16_t> port = ParsePort(item);
            if (!port) return std::nullopt;
            ports.push_back(*port);
            continue;
        }
        const std::optional<std::uint16_t> first = ParsePort(item.substr(0, dash));
        const std::optional<std::uint16_t> last = ParsePort(item.substr(dash + 1));
        if (!first || !last || *last < *first) return std::nullopt;
        for (std::uint32_t port = *first; port <= *last; ++port) {
            ports.push_back(static_cast<std::uint16_t>(port));
        }
        // No adapter has more ports than there are port numbers.
        if (ports.size() > kMaxPort + 1) return std::nullopt;
    }
    return ports;
}

std::optional<CableConfig> ParseCable(std::string_view value) {
    const std::vector<std::string_view> items = Items(value);
    if (items.size() != 2) return std::nullopt;
    const std::optional<std::uint16_t> a = ParsePort(items[0]);
    const std::optional<std::uint16_t> b = ParsePort(items[1]);
    if (!a || !b) return std::nullopt;
    return CableConfig{.port_a = *a, .port_b = *b};
}

std::optional<BindingConfig> ParseBinding(std::string_view value) {
    value = Trim(value);
    const std::size_t end_of_port = value.find_first_of(" \t=");
    if (end_of_port == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint16_t> port = ParsePort(value.substr(0, end_of_port));
    std::string_view rest = Trim(value.substr(end_of_port));
    if (!rest.empty() && rest.front() == '=') rest = Trim(rest.substr(1));
    if (!port) return std::nullopt;
    std::optional<DeviceTarget> target = ParseDeviceTarget(rest);
    if (!target) return std::nullopt;
    return BindingConfig{.port = *port, .target = std::move(*target)};
}

std::optional<std::vector<ServeConfig>> ParseServe(std::string_view value) {
    value = Trim(value);
    const std::size_t end_of_ports = value.find_first_of(" \t=");
    if (end_of_ports == std::string_view::npos) return std::nullopt;
    const std::string_view ports = value.substr(0, end_of_ports);
    std::string_view text = Trim(value.substr(end_of_ports));
    if (!text.empty() && text.front() == '=') text = Trim(text.substr(1));
    const std::optional<ServeTarget> target = ParseServeTarget(text);
    if (!target) return std::nullopt;
    const std::size_t dash = ports.find('-');
    const std::optional<std::uint16_t> first = ParsePort(ports.substr(0, dash));
    const std::optional<std::uint16_t> last =
        dash == std::string_view::npos ? first : ParsePort(ports.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    std::vector<ServeConfig> served;
    if (*first == *last) {
        served.push_back({.port = *first, .target = *target});
        return served;
    }
    if (target->kind == ServeTarget::Kind::Pty) {
        for (std::uint32_t port = *first; port <= *last; ++port) {
            ServeTarget each = *target;
            each.text += std::to_string(port);
            each.link += std::to_string(port);
            served.push_back({.port = static_cast<std::uint16_t>(port), .target = std::move(each)});
        }
        return served;
    }
    // rfc2217://ADDRESS:PORT: the TCP port counts up with the port, from 1.
    const std::uint32_t tcp = target->listen.tcp_port;
    if (tcp == 0 || tcp + (*last - *first) > 65535) return std::nullopt;
    const std::string_view before_port = text.substr(0, text.rfind(':') + 1);
    for (std::uint32_t port = *first; port <= *last; ++port) {
        ServeTarget each = *target;
        each.listen.tcp_port = static_cast<std::uint16_t>(tcp + (port - *first));
        each.listen.service = std::to_string(each.listen.tcp_port);
        each.text = std::string(before_port) + each.listen.service;
        served.push_back({.port = static_cast<std::uint16_t>(port), .target = std::move(each)});
    }
    return served;
}

}  // namespace portbios

namespace portbios {

std::optional<std::vector<ImpairConfig>> ParseImpair(std::string_view value, std::string& error) {
    value = Trim(value);
    const std::size_t end_of_ports = value.find_first_of(" \t=");
    const std::optional<std::vector<std::uint16_t>> ports =
        end_of_ports == std::string_view::npos ? std::nullopt
                                               : ParsePortList(value.substr(0, end_of_ports));
    if (!ports) {
        error = "expected a port (or a range) and its faults, such as '0 ber=1e-4 drop=0.001'";
        return std::nullopt;
    }
    std::string_view rest = Trim(value.substr(end_of_ports));
    if (!rest.empty() && rest.front() == '=') rest = Trim(rest.substr(1));
    ParsedImpairment parsed = ParseImpairment(rest);
    if (!parsed.spec) {
        error = parsed.error;
        return std::nullopt;
    }
    std::vector<ImpairConfig> impairments;
    for (const std::uint16_t port : *ports)
        impairments.push_back({.port = port, .spec = *parsed.spec});
    return impairments;
}

}  // namespace portbios
