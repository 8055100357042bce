#include "portbios/config/values.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "portbios/config/targets.h"
#include "portbios/wire/words.h"

namespace portbios {

// nullopt keeps an unreadable value apart from a plain off. The comparison is exact, so "On" is
// refused.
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

bool IsPairName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

std::optional<PairConfig> ParsePair(std::string_view value) {
    value = Trim(value);
    PairConfig pair;
    // A name has no ':', which every end has.
    const std::size_t end_of_name = value.find_first_of(" \t=");
    if (end_of_name != std::string_view::npos &&
        value.substr(0, end_of_name).find(':') == std::string_view::npos) {
        pair.name = std::string(value.substr(0, end_of_name));
        if (!IsPairName(pair.name)) return std::nullopt;
        value = Trim(value.substr(end_of_name));
        if (!value.empty() && value.front() == '=') value = Trim(value.substr(1));
    }
    // The comma between the ends is the one both sides of which are ends: a
    // link's path may hold a comma of its own.
    for (std::size_t comma = value.find(','); comma != std::string_view::npos;
         comma = value.find(',', comma + 1)) {
        std::optional<ServeTarget> a = ParseServeTarget(Trim(value.substr(0, comma)));
        std::optional<ServeTarget> b = ParseServeTarget(Trim(value.substr(comma + 1)));
        if (!a || !b) continue;
        pair.a = std::move(*a);
        pair.b = std::move(*b);
        return pair;
    }
    return std::nullopt;
}

namespace {

// The faults after the port or pair that `value` names up to `end_of_names`
// (an '=' between them or none), parsed; none with the problem in `error`.
std::optional<ImpairmentPlan> FaultsAfter(std::string_view value, std::size_t end_of_names,
                                          std::string& error) {
    std::string_view rest = Trim(value.substr(end_of_names));
    if (!rest.empty() && rest.front() == '=') rest = Trim(rest.substr(1));
    ParsedImpairment parsed = ParseImpairment(rest);
    if (!parsed.plan) error = parsed.error;
    return std::move(parsed.plan);
}

}  // namespace

std::optional<std::vector<ImpairConfig>> ParseImpair(std::string_view value, std::string& error) {
    value = Trim(value);
    const std::size_t end_of_ports = value.find_first_of(" \t=");
    if (value.starts_with(kPairPrefix)) {
        const std::string_view name =
            value.substr(kPairPrefix.size(), end_of_ports == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : end_of_ports - kPairPrefix.size());
        if (!IsPairName(name) || end_of_ports == std::string_view::npos) {
            error = "expected pair:NAME and its faults, such as 'pair:modem ber=1e-5'";
            return std::nullopt;
        }
        std::optional<ImpairmentPlan> plan = FaultsAfter(value, end_of_ports, error);
        if (!plan) return std::nullopt;
        return std::vector<ImpairConfig>{
            {.port = 0, .pair = std::string(name), .plan = std::move(*plan)}};
    }
    const std::optional<std::vector<std::uint16_t>> ports =
        end_of_ports == std::string_view::npos ? std::nullopt
                                               : ParsePortList(value.substr(0, end_of_ports));
    if (!ports) {
        error = "expected a port (or a range) and its faults, such as '0 ber=1e-4 drop=0.001'";
        return std::nullopt;
    }
    const std::optional<ImpairmentPlan> plan = FaultsAfter(value, end_of_ports, error);
    if (!plan) return std::nullopt;
    std::vector<ImpairConfig> impairments;
    for (const std::uint16_t port : *ports)
        impairments.push_back({.port = port, .pair = {}, .plan = *plan});
    return impairments;
}

}  // namespace portbios
