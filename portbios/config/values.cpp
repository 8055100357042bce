#include "portbios/config/values.h"

#include <charconv>
#include <limits>
#include <string>

#include "portbios/config/targets.h"
#include "portbios/wire/words.h"

namespace portbios {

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

std::optional<CableConfig> ParseCable(std::string_view value) {
    const std::vector<std::string_view> items = ListItems(value);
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
    if (!parsed.plan) {
        error = parsed.error;
        return std::nullopt;
    }
    std::vector<ImpairConfig> impairments;
    for (const std::uint16_t port : *ports)
        impairments.push_back({.port = port, .plan = *parsed.plan});
    return impairments;
}

}  // namespace portbios
