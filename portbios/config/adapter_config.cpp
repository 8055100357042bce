#include "portbios/config/adapter_config.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "portbios/wire/protocol.h"

namespace portbios {
namespace {

// Together these boards hold ports 0 to 7 and 8 to 15. The cables and plugs below name those
// numbers directly, so a change to `first_port` or `channels` here must be carried over to them,
// or CheckConfig refuses the default adapter.
constexpr BoardConfig kDefaultBoards[] = {
    {.type = 1,
     .irq = 0x05,
     .window_segment = 0xD000,
     .io_port = 0x0300,
     .channels = 8,
     .first_port = 0},
    {.type = 3,
     .irq = 0x0B,
     .window_segment = 0xD800,
     .io_port = 0x0320,
     .channels = 8,
     .first_port = 8},
};

// The first board's ports are cabled to each other in pairs, so that what
// one program sends another can receive; the second board's ports each
// answer themselves.
constexpr CableConfig kDefaultCables[] = {
    {.port_a = 0, .port_b = 1},
    {.port_a = 2, .port_b = 3},
    {.port_a = 4, .port_b = 5},
    {.port_a = 6, .port_b = 7},
};
constexpr std::uint16_t kDefaultLoopbackPlugs[] = {8, 9, 10, 11, 12, 13, 14, 15};

std::string PortText(std::uint16_t port) {
    return "port " + std::to_string(port);
}

}  // namespace

AdapterConfig DefaultAdapterConfig() {
    AdapterConfig config;
    config.boards.assign(std::begin(kDefaultBoards), std::end(kDefaultBoards));
    config.cables.assign(std::begin(kDefaultCables), std::end(kDefaultCables));
    config.loopback_plugs.assign(std::begin(kDefaultLoopbackPlugs),
                                 std::end(kDefaultLoopbackPlugs));
    return config;
}

std::optional<std::string> CheckConfig(const AdapterConfig& config) {
    std::set<std::uint16_t> ports;
    std::size_t channel_count = 0;
    for (std::size_t b = 0; b < config.boards.size(); ++b) {
        const BoardConfig& board = config.boards[b];
        const std::string name = "board " + std::to_string(b);
        if (board.channels == 0) return name + " has no channels";
        // 0xFFFF is no port: it is the DX of a program that was given no
        // port number.
        if (board.first_port + std::size_t{board.channels} - 1 >= wire::kNoPort) {
            return name + "'s port numbers run past 65534";
        }
        for (std::uint16_t i = 0; i < board.channels; ++i) {
            const auto port = static_cast<std::uint16_t>(board.first_port + i);
            if (!ports.insert(port).second) return PortText(port) + " is on two boards";
        }
        channel_count += board.channels;
    }
    if (channel_count == 0) return std::string("the adapter has no boards");
    if (channel_count > kMaxChannels) {
        return "more than " + std::to_string(kMaxChannels) + " channels";
    }

    std::set<std::uint16_t> plugged;
    auto plug_in = [&](std::uint16_t port) -> std::optional<std::string> {
        if (!ports.contains(port)) return PortText(port) + " is on no board";
        if (!plugged.insert(port).second) return PortText(port) + " has two things plugged in";
        return std::nullopt;
    };
    for (const CableConfig& cable : config.cables) {
        if (cable.port_a == cable.port_b) {
            return "a cable joins " + PortText(cable.port_a) + " to itself";
        }
        if (auto error = plug_in(cable.port_a)) return error;
        if (auto error = plug_in(cable.port_b)) return error;
    }
    for (std::uint16_t port : config.loopback_plugs) {
        if (auto error = plug_in(port)) return error;
    }
    // A bound port's lines are the device's: a cable or plug on it as well
    // would give it two sources of input.
    std::set<std::uint16_t> bound;
    for (const BindingConfig& binding : config.bindings) {
        const std::string port = PortText(binding.port);
        if (binding.target.text.empty()) return port + " is bound to nothing";
        if (!ports.contains(binding.port)) return port + " is bound but on no board";
        if (!bound.insert(binding.port).second) return port + " is bound twice";
        if (plugged.contains(binding.port)) {
            return port + " is bound to " + binding.target.text + " and also cabled or plugged";
        }
    }

    // A served port's far end is its client: nothing else may be plugged
    // into it, nor may a device carry it.
    std::set<std::uint16_t> served;
    // A link names one pty: a second port on it would take the first's
    // place. Compared as written once "." and ".." are gone.
    std::map<std::string, std::uint16_t> links;
    for (const ServeConfig& serve : config.served) {
        const std::string port = PortText(serve.port);
        if (serve.target.text.empty()) return port + " is served on nothing";
        if (!ports.contains(serve.port)) return port + " is served but on no board";
        if (!served.insert(serve.port).second) return port + " is served twice";
        if (serve.target.kind == ServeTarget::Kind::Pty) {
            const std::string link =
                std::filesystem::path(serve.target.link).lexically_normal().string();
            const auto [first, added] = links.emplace(link, serve.port);
            if (!added) {
                return port + " and " + PortText(first->second) + " are served on the same link " +
                       serve.target.link;
            }
        }
        if (bound.contains(serve.port)) return port + " is both bound and served";
        if (plugged.contains(serve.port)) {
            return port + " is served on " + serve.target.text + " and also cabled or plugged";
        }
    }

    // A pair's end is a place of its own: neither a served port's, nor
    // another end's, nor a device a port is bound to (the same link served
    // twice, or a port bound to a pair's own end, would take or feed one of
    // its ends).
    std::set<std::string> pair_names;
    std::set<std::pair<std::string, std::uint16_t>> listens;
    for (const ServeConfig& serve : config.served) {
        if (serve.target.kind == ServeTarget::Kind::Network && serve.target.listen.tcp_port != 0) {
            listens.emplace(serve.target.listen.host, serve.target.listen.tcp_port);
        }
    }
    for (const PairConfig& pair : config.pairs) {
        const std::string name = "pair " + pair.name;
        if (!pair_names.insert(pair.name).second) return "two pairs are named " + pair.name;
        for (const ServeTarget* end : {&pair.a, &pair.b}) {
            if (end->text.empty()) return name + " has an end on nothing";
            if (end->kind == ServeTarget::Kind::Pty) {
                const std::string link =
                    std::filesystem::path(end->link).lexically_normal().string();
                // A pair's end is in `links` as no port.
                const auto [served, added] = links.emplace(link, wire::kNoPort);
                if (!added && served->second == wire::kNoPort) {
                    return name + "'s end " + end->link + " is served twice";
                }
                if (!added) {
                    return name + " and " + PortText(served->second) +
                           " are served on the same link " + end->link;
                }
                for (const BindingConfig& binding : config.bindings) {
                    if (binding.target.kind == DeviceTarget::Kind::Tty &&
                        std::filesystem::path(binding.target.text).lexically_normal().string() ==
                            link) {
                        return PortText(binding.port) + " is bound to " + name + "'s end " +
                               end->link;
                    }
                }
                continue;
            }
            if (end->listen.tcp_port == 0) continue;  // one the system picks: never the same
            if (!listens.emplace(end->listen.host, end->listen.tcp_port).second) {
                return name + "'s end " + end->text + " is served twice";
            }
            for (const BindingConfig& binding : config.bindings) {
                if (binding.target.kind == DeviceTarget::Kind::Network &&
                    binding.target.server.host == end->listen.host &&
                    binding.target.server.tcp_port == end->listen.tcp_port) {
                    return PortText(binding.port) + " is bound to " + name + "'s end " + end->text;
                }
            }
        }
    }

    // Faults are the simulated line's: a bound port's line is a real one.
    std::set<std::uint16_t> impaired;
    std::set<std::string> impaired_pairs;
    for (const ImpairConfig& impair : config.impairments) {
        if (!impair.pair.empty()) {
            if (!pair_names.contains(impair.pair)) {
                return "pair " + impair.pair + " is given faults but there is no such pair";
            }
            if (!impaired_pairs.insert(impair.pair).second) {
                return "pair " + impair.pair + " is given faults twice";
            }
            continue;
        }
        const std::string port = PortText(impair.port);
        if (!ports.contains(impair.port)) return port + " is given faults but is on no board";
        if (!impaired.insert(impair.port).second) return port + " is given faults twice";
        if (bound.contains(impair.port)) {
            return port + " is bound to a device: only the simulated line takes faults";
        }
    }

    const ChannelDefaults& channel = config.channel;
    if (channel.receive_buffer_bytes == 0 || channel.transmit_buffer_bytes == 0) {
        return std::string("a channel buffer has no room");
    }
    if (!channel.marks.FitBuffers(channel.receive_buffer_bytes, channel.transmit_buffer_bytes)) {
        return std::string("the water marks do not fit the buffers");
    }
    if (!channel.line.Valid()) return std::string("the default line settings are not valid");
    if (channel.flow.xon == channel.flow.xoff) {
        return std::string("XON and XOFF are the same character");
    }
    return std::nullopt;
}

}  // namespace portbios
