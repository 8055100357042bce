/*
 * Builds status snapshots by copying values out of a const adapter, for its ports and for its
 * pairs. A port's snapshot starts from the configuration (how it is wired), which what the adapter
 * serves may then override, and is filled up from the channel's present state and the faults on
 * its line. Pairs have no channel, so theirs comes from the adapter's view of them. Both describe
 * a served end through the same helper.
 */
#include "portbios/adapter/port_status.h"

#include <algorithm>

#include "portbios/adapter/adapter.h"
#include "portbios/channel/channel.h"
#include "portbios/config/adapter_config.h"
#include "portbios/serial/register_bits.h"
#include "portbios/serve/served_port.h"

namespace portbios {
namespace {

// Needs `status.port` set already, as each search compares against it. The searches run in rising
// precedence, a later match overwriting `wiring`: bound over loopback over cable. `peer` is not
// cleared by a later match.
void Wire(const AdapterConfig& config, PortStatus& status) {
    status.wiring = "none";
    for (const CableConfig& cable : config.cables) {
        if (cable.port_a == status.port || cable.port_b == status.port) {
            status.wiring = "cable";
            // The other end of the cable: with port_a 0 and port_b 1, port 1 gets peer 0 and port
            // 0 gets peer 1.
            status.peer = cable.port_a == status.port ? cable.port_b : cable.port_a;
        }
    }
    if (std::find(config.loopback_plugs.begin(), config.loopback_plugs.end(), status.port) !=
        config.loopback_plugs.end()) {
        status.wiring = "loopback";
    }
    for (const BindingConfig& binding : config.bindings) {
        if (binding.port == status.port) {
            status.wiring = "bound";
            status.device = binding.target.text;
        }
    }
}

// What a served port (or a pair's end) tells of itself: served as what,
// where, and who is on it.
PortStatus::Served ServedAs(const serve::ServedPort& served) {
    PortStatus::Served as;
    as.kind = std::string(served.Kind());
    as.at = served.Place();
    as.leads = served.Leads();
    const std::optional<serve::ServedClient> client = served.Client();
    // With nobody connected, the client's name, time and line keep their defaults.
    if (!client) return as;
    as.client = client->who;
    // Counted from the epoch of the clock that `since` was taken on, so it means something only
    // against a reading of that same clock. The cast drops fractions: 1,999 microseconds become 1.
    as.since_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(client->since.time_since_epoch())
            .count();
    if (client->line) as.client_line = SettingsText(*client->line);
    return as;
}

// Runs after Wire, so that "served" replaces whatever wiring the configuration gave.
void Serve(const serve::ServedPort& served, PortStatus& status) {
    status.wiring = "served";
    status.served = ServedAs(served);
}

PortStatus StatusOfPort(const Adapter& adapter, const Channel& channel) {
    PortStatus status;
    status.port = channel.port();
    Wire(adapter.Config(), status);
    if (const serve::ServedPort* served = adapter.Served(channel.port())) Serve(*served, status);
    status.fault = adapter.DeviceFault(channel.port());
    status.dropped_bytes = adapter.DroppedBytes(channel.port());
    status.line = channel.line_settings();
    status.outputs = channel.modem_outputs();
    // The same modem status is given twice, decoded here and as the raw value in `modem_status`
    // below.
    status.inputs = ModemInputs::FromBits(channel.ModemStatus());
    status.flow = channel.flow();
    status.transmit_held_by = std::string(channel.TransmitHold());
    status.holding_peer_off = channel.HoldingPeerOff();
    status.receive_count = channel.ReceiveCount();
    status.receive_capacity = channel.receive_capacity();
    status.transmit_count = channel.TransmitCount();
    status.transmit_capacity = channel.transmit_capacity();
    status.marks = channel.marks();
    status.line_status = channel.LineStatus();
    status.modem_status = channel.ModemStatus();
    // The index is cast to a Counter, so `counters` lies in that enum's order and its values must
    // run from 0 without gaps.
    for (std::size_t i = 0; i < kCounterCount; ++i) {
        status.counters[i] = channel.count(static_cast<Counter>(i));
    }
    status.loopback = channel.loopback();
    status.transmit_paused = channel.transmit_paused();
    status.receive_paused = channel.receive_paused();
    status.break_active = channel.BreakActive();
    status.event_mask = channel.event_mask();
    status.event_reporting = channel.event_reporting();
    status.event_word = channel.event_word();
    status.receive_timeout_10ms = channel.receive_timeout_10ms();
    // On a line without faults, `impairment` and `faults` keep their defaults; otherwise the text
    // is made from the plan with the seed in use.
    if (const std::optional<Adapter::PortFaults> faults = adapter.Faults(channel.port())) {
        status.impairment = ImpairmentText(faults->plan);
        status.faults = faults->counts;
    }
    return status;
}

}  // namespace

std::vector<PortStatus> StatusOf(const Adapter& adapter) {
    std::vector<std::uint16_t> ports = adapter.Ports();
    // Ports come in the order of the channels; sorting the copy turns 2, 0, 1 into 0, 1, 2.
    std::sort(ports.begin(), ports.end());
    std::vector<PortStatus> statuses;
    for (std::uint16_t port : ports) {
        if (const Channel* channel = adapter.FindChannel(port)) {
            statuses.push_back(StatusOfPort(adapter, *channel));
        }
    }
    return statuses;
}

std::optional<PortStatus> StatusOf(const Adapter& adapter, std::uint16_t port) {
    const Channel* channel = adapter.FindChannel(port);
    if (channel == nullptr) return std::nullopt;
    return StatusOfPort(adapter, *channel);
}

}  // namespace portbios

namespace portbios {

std::vector<PairStatus> PairStatusOf(const Adapter& adapter) {
    std::vector<PairStatus> pairs;
    for (const std::string& name : adapter.Pairs()) {
        const std::optional<Adapter::PairView> view = adapter.ViewOfPair(name);
        // A name that yields no view is left out, so the result may be shorter than the list of
        // names.
        if (!view) continue;
        PairStatus status;
        status.name = view->name;
        for (std::size_t e = 0; e < 2; ++e) {
            const Adapter::PairEndView& end = view->ends[e];
            // Assigns the whole end at once; an end without a served port gets an empty Served
            // instead of a null being followed.
            status.ends[e] = {
                .where = end.where,
                .fault = end.fault,
                .connected = end.active,
                .line = end.settings,
                .outputs = end.outputs,
                .inputs = end.inputs,
                .break_active = end.in_break,
                .dropped_bytes = end.dropped_bytes,
                .served = end.served != nullptr ? ServedAs(*end.served) : PortStatus::Served{}};
        }
        if (view->faults) {
            status.impairment = ImpairmentText(view->faults->plan);
            status.faults = view->faults->counts;
        }
        pairs.push_back(std::move(status));
    }
    return pairs;
}

}  // namespace portbios
