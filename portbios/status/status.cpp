#include "portbios/status/status.h"

#include <algorithm>
#include <cstdio>

#include "portbios/adapter/adapter.h"
#include "portbios/channel/channel.h"
#include "portbios/config/adapter_config.h"
#include "portbios/serial/register_bits.h"
#include "portbios/trace/json.h"

namespace portbios {
namespace {

void Wire(const AdapterConfig& config, PortStatus& status) {
    status.wiring = "none";
    for (const CableConfig& cable : config.cables) {
        if (cable.port_a == status.port || cable.port_b == status.port) {
            status.wiring = "cable";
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

PortStatus StatusOfPort(const Adapter& adapter, const Channel& channel) {
    PortStatus status;
    status.port = channel.port();
    Wire(adapter.Config(), status);
    status.fault = adapter.DeviceFault(channel.port());
    status.line = channel.line_settings();
    status.outputs = channel.modem_outputs();
    const std::uint8_t modem = channel.ModemStatus();
    status.inputs = ModemInputs::FromBits(modem);
    status.flow = channel.flow();
    status.transmit_held_by = std::string(channel.TransmitHold());
    status.holding_peer_off = channel.HoldingPeerOff();
    status.receive_count = channel.ReceiveCount();
    status.receive_capacity = channel.receive_capacity();
    status.transmit_count = channel.TransmitCount();
    status.transmit_capacity = channel.transmit_capacity();
    status.marks = channel.marks();
    status.line_status = channel.LineStatus();
    status.modem_status = modem;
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
    if (const std::optional<Adapter::PortFaults> faults = adapter.Faults(channel.port())) {
        status.impairment = ImpairmentText(faults->spec);
        status.faults = faults->counts;
    }
    return status;
}

const char* SoftwareFlowName(std::uint8_t bits) {
    switch (bits & software_flow::kAll) {
        case software_flow::kTransmit:
            return "transmit";
        case software_flow::kReceive:
            return "receive";
        case software_flow::kAll:
            return "both";
        default:
            return "none";
    }
}

// The lines joined by '+' as the configuration names them: "rts+cts".
std::string HardwareFlowName(std::uint8_t bits) {
    struct Name {
        std::uint8_t bit;
        const char* name;
    };
    static constexpr Name kNames[] = {{hardware_flow::kReceiveDtr, "dtr"},
                                      {hardware_flow::kReceiveRts, "rts"},
                                      {hardware_flow::kTransmitCts, "cts"},
                                      {hardware_flow::kTransmitDsr, "dsr"},
                                      {hardware_flow::kTransmitDcd, "dcd"}};
    std::string text;
    for (const Name& name : kNames) {
        if ((bits & name.bit) == 0) continue;
        if (!text.empty()) text += '+';
        text += name.name;
    }
    return text.empty() ? "none" : text;
}

struct ErrorName {
    std::uint8_t bit;
    const char* name;
};
constexpr ErrorName kErrorNames[] = {{line_status::kOverrun, "overrun"},
                                     {line_status::kParityError, "parity"},
                                     {line_status::kFramingError, "framing"},
                                     {line_status::kBreakReceived, "break"}};

constexpr const char* kCounterNames[kCounterCount] = {"received",          "sent",
                                                      "overruns",          "parity_errors",
                                                      "framing_errors",    "breaks_received",
                                                      "receive_overflows", "modem_changes"};

std::string Joined(const std::vector<std::string>& words, const char* separator,
                   const char* none = "-") {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += separator;
        text += word;
    }
    return text.empty() ? none : text;
}

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// "ber=0.0001 seed=7: ber 12, drop 3": the faults given and those injected.
std::string FaultsText(const PortStatus& s) {
    if (s.impairment.empty()) return "-";
    std::string text = s.impairment + ":";
    bool any = false;
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        if (s.faults[k] == 0) continue;
        text += std::string(any ? ", " : " ") + FaultKindName(static_cast<FaultKind>(k)) + " " +
                std::to_string(s.faults[k]);
        any = true;
    }
    return any ? text : text + " none yet";
}

std::vector<std::string> Row(const PortStatus& s) {
    std::string wiring = s.wiring;
    if (s.wiring == "cable" && s.peer) wiring = "cable to " + std::to_string(*s.peer);
    if (s.wiring == "loopback") wiring = "loopback plug";
    if (s.wiring == "bound") wiring = s.device;
    const char parity = "NOE"[static_cast<int>(s.line.parity)];
    std::string line = std::to_string(s.line.rate_baud()) + " " + std::to_string(s.line.data_bits) +
                       parity + (s.line.stop_bits == StopBits::Two ? "2" : "1");
    std::vector<std::string> signals;
    if (s.outputs.dtr) signals.emplace_back("DTR");
    if (s.outputs.rts) signals.emplace_back("RTS");
    if (s.inputs.cts) signals.emplace_back("CTS");
    if (s.inputs.dsr) signals.emplace_back("DSR");
    if (s.inputs.dcd) signals.emplace_back("DCD");
    if (s.inputs.ri) signals.emplace_back("RI");
    std::string flow = std::string("sw ") + SoftwareFlowName(s.flow.software) + " hw " +
                       HardwareFlowName(s.flow.hardware);
    std::vector<std::string> holds;
    if (!s.transmit_held_by.empty()) holds.push_back("tx by " + s.transmit_held_by);
    if (s.holding_peer_off) holds.emplace_back("peer held off");
    std::vector<std::string> errors;
    for (const ErrorName& error : kErrorNames) {
        if ((s.line_status & error.bit) != 0) errors.emplace_back(error.name);
    }
    std::string counters;
    for (std::size_t i = 0; i < kCounterCount; ++i) {
        if (i > 0) counters += '/';
        counters += std::to_string(s.counters[i]);
    }
    std::vector<std::string> switches;
    if (s.loopback) switches.emplace_back("loopback");
    if (s.transmit_paused) switches.emplace_back("tx paused");
    if (s.receive_paused) switches.emplace_back("rx paused");
    if (s.break_active) switches.emplace_back("break");
    return {std::to_string(s.port),
            wiring,
            s.fault.empty() ? "ok" : s.fault,
            line,
            Joined(signals, " "),
            flow,
            Joined(holds, ", "),
            std::to_string(s.receive_count) + "/" + std::to_string(s.receive_capacity),
            std::to_string(s.transmit_count) + "/" + std::to_string(s.transmit_capacity),
            std::to_string(s.marks.transmit_low) + "/" + std::to_string(s.marks.receive_low) + "/" +
                std::to_string(s.marks.receive_high),
            Joined(errors, ","),
            counters,
            Joined(switches, ", "),
            Hex4(s.event_mask) + (s.event_reporting ? " on " : " off ") + Hex4(s.event_word),
            std::to_string(s.receive_timeout_10ms * 10) + " ms",
            FaultsText(s)};
}

}  // namespace

std::vector<PortStatus> StatusOf(const Adapter& adapter) {
    std::vector<std::uint16_t> ports = adapter.Ports();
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

std::string StatusTable(const std::vector<PortStatus>& ports) {
    std::vector<std::vector<std::string>> rows = {
        {"PORT", "WIRING", "HEALTH", "LINE", "SIGNALS", "FLOW", "HOLD", "RX", "TX", "MARKS",
         "ERRORS", "COUNTERS", "SWITCHES", "EVENTS", "TIMEOUT", "FAULTS"}};
    for (const PortStatus& port : ports) rows.push_back(Row(port));
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

std::string StatusJson(const PortStatus& s) {
    JsonObject object;
    object.AddNumber("port", s.port).Add("wiring", s.wiring);
    if (s.peer) object.AddNumber("peer", *s.peer);
    if (!s.device.empty()) object.Add("device", s.device);
    object.Add("fault", s.fault);
    JsonObject line;
    line.AddNumber("rate", s.line.rate_baud())
        .AddNumber("data_bits", s.line.data_bits)
        .Add("parity", ParityName(s.line.parity))
        .AddNumber("stop_bits", s.line.stop_bits == StopBits::Two ? 2 : 1);
    object.AddObject("line", line);
    JsonObject signals;
    signals.AddBool("dtr", s.outputs.dtr)
        .AddBool("rts", s.outputs.rts)
        .AddBool("cts", s.inputs.cts)
        .AddBool("dsr", s.inputs.dsr)
        .AddBool("dcd", s.inputs.dcd)
        .AddBool("ri", s.inputs.ri);
    object.AddObject("signals", signals);
    JsonObject flow;
    flow.Add("software", SoftwareFlowName(s.flow.software))
        .Add("hardware", HardwareFlowName(s.flow.hardware))
        .AddNumber("xon", s.flow.xon)
        .AddNumber("xoff", s.flow.xoff)
        .Add("transmit_held_by", s.transmit_held_by)
        .AddBool("holding_peer_off", s.holding_peer_off);
    object.AddObject("flow", flow);
    JsonObject receive;
    receive.AddNumber("count", static_cast<std::int64_t>(s.receive_count))
        .AddNumber("capacity", static_cast<std::int64_t>(s.receive_capacity));
    object.AddObject("receive", receive);
    JsonObject transmit;
    transmit.AddNumber("count", static_cast<std::int64_t>(s.transmit_count))
        .AddNumber("capacity", static_cast<std::int64_t>(s.transmit_capacity));
    object.AddObject("transmit", transmit);
    JsonObject marks;
    marks.AddNumber("transmit_low", s.marks.transmit_low)
        .AddNumber("receive_low", s.marks.receive_low)
        .AddNumber("receive_high", s.marks.receive_high);
    object.AddObject("marks", marks);
    JsonObject errors;
    for (const ErrorName& error : kErrorNames) {
        errors.AddBool(error.name, (s.line_status & error.bit) != 0);
    }
    object.AddObject("errors", errors);
    object.AddNumber("line_status", s.line_status).AddNumber("modem_status", s.modem_status);
    JsonObject counters;
    for (std::size_t i = 0; i < kCounterCount; ++i)
        counters.AddNumber(kCounterNames[i], s.counters[i]);
    object.AddObject("counters", counters);
    object.AddBool("loopback", s.loopback)
        .AddBool("transmit_paused", s.transmit_paused)
        .AddBool("receive_paused", s.receive_paused)
        .AddBool("break", s.break_active)
        .AddNumber("event_mask", s.event_mask)
        .AddBool("event_reporting", s.event_reporting)
        .AddNumber("event_word", s.event_word)
        .AddNumber("receive_timeout_ms", s.receive_timeout_10ms * 10);
    JsonObject faults;
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        faults.AddNumber(FaultKindName(static_cast<FaultKind>(k)),
                         static_cast<std::int64_t>(s.faults[k]));
    }
    object.Add("impairment", s.impairment).AddObject("faults", faults);
    return object.Text();
}

}  // namespace portbios
