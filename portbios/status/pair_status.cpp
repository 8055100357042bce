/*
 * Turns the state of a pair, a line with two ends, into a table, a one-line summary or a JSON
 * object. The table and the summary share the same small text helpers, so an end's health, signals
 * and faults read alike in both. The JSON takes the raw values from the status instead and names
 * its keys here, apart from the ports' field list, so a field added to a pair's status has to be
 * added to each form by hand. Nothing is kept between calls.
 */
#include "portbios/status/pair_status.h"

#include <algorithm>

#include "portbios/base/json.h"
#include "portbios/base/printable_text.h"
#include "portbios/status/status.h"

namespace portbios {
namespace {

// The order of the calls is the order shown: what the end drives first, then what it receives,
// then a break. DTR and CTS alone give "DTR CTS"; nothing raised gives "-", so the cell is never
// blank.
std::string Signals(const PairEndStatus& end) {
    std::string text;
    const auto add = [&text](bool on, const char* name) {
        if (!on) return;
        if (!text.empty()) text += ' ';
        text += name;
    };
    add(end.outputs.dtr, "DTR");
    add(end.outputs.rts, "RTS");
    add(end.inputs.cts, "CTS");
    add(end.inputs.dsr, "DSR");
    add(end.inputs.dcd, "DCD");
    add(end.inputs.ri, "RI");
    add(end.break_active, "BREAK");
    return text.empty() ? "-" : text;
}

// An empty impairment gives "-" whatever the counts hold. Otherwise kinds with a zero count are
// skipped: "ber=1e-05 seed=1" with a count of 2 for ber reads "ber=1e-05 seed=1: ber 2", and with
// all counts zero it ends in ": none yet".
std::string FaultsText(const PairStatus& pair) {
    if (pair.impairment.empty()) return "-";
    std::string text = pair.impairment + ":";
    bool any = false;
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        if (pair.faults[k] == 0) continue;
        text += any ? ", " : " ";
        text += FaultKindName(static_cast<FaultKind>(k));
        text += ' ';
        text += std::to_string(pair.faults[k]);
        any = true;
    }
    if (!any) text += " none yet";
    return text;
}

// A fault takes the place of the connection's state, while the dropped bytes are added to either,
// as in "no client, dropped 12".
std::string Health(const PairEndStatus& end) {
    std::string text;
    if (!end.fault.empty()) {
        text = PrintableText(end.fault);
    } else {
        text = end.connected ? "ok" : "no client";
    }
    if (end.dropped_bytes != 0) {
        text += ", dropped ";
        text += std::to_string(end.dropped_bytes);
    }
    return text;
}

}  // namespace

std::string PairTable(const std::vector<PairStatus>& pairs) {
    if (pairs.empty()) return {};
    std::vector<std::vector<std::string>> rows = {
        {"PAIR", "END", "WHERE", "HEALTH", "LINE", "SIGNALS", "FAULTS"}};
    for (const PairStatus& pair : pairs) {
        for (std::size_t e = 0; e < 2; ++e) {
            const PairEndStatus& end = pair.ends[e];
            // The pair's name and faults belong to both ends, so the B row gets empty cells there
            // rather than a second copy that would look like another pair.
            rows.push_back({e == 0 ? PrintableText(pair.name) : std::string(), e == 0 ? "A" : "B",
                            PrintableText(end.where), Health(end), SettingsText(end.line),
                            Signals(end), e == 0 ? FaultsText(pair) : std::string()});
        }
    }
    return Aligned(rows);
}

std::string PairSummary(const PairStatus& pair) {
    std::string text;
    for (std::size_t e = 0; e < 2; ++e) {
        const PairEndStatus& end = pair.ends[e];
        text += e == 0 ? "A " : " | B ";
        text += end.where;
        text += ' ';
        text += Health(end);
        text += ' ';
        text += SettingsText(end.line);
        text += ' ';
        text += Signals(end);
    }
    text += " | ";
    text += FaultsText(pair);
    return text;
}

std::string PairJson(const PairStatus& pair) {
    JsonObject top;
    top.Add("pair", pair.name);
    std::array<JsonObject, 2> ends;
    for (std::size_t e = 0; e < 2; ++e) {
        const PairEndStatus& end = pair.ends[e];
        JsonObject line;
        // StopBits::Two is written as 2 and any other value as 1.
        line.AddNumber("rate", end.line.rate_baud())
            .AddNumber("data_bits", end.line.data_bits)
            .Add("parity", ParityName(end.line.parity))
            .AddNumber("stop_bits", end.line.stop_bits == StopBits::Two ? 2 : 1);
        JsonObject signals;
        signals.AddBool("dtr", end.outputs.dtr)
            .AddBool("rts", end.outputs.rts)
            .AddBool("cts", end.inputs.cts)
            .AddBool("dsr", end.inputs.dsr)
            .AddBool("dcd", end.inputs.dcd)
            .AddBool("ri", end.inputs.ri)
            .AddBool("break", end.break_active);
        ends[e]
            .Add("end", e == 0 ? "A" : "B")
            .Add("where", end.where)
            .Add("fault", end.fault)
            .AddBool("active", end.connected)
            .AddObject("line", line)
            .AddObject("signals", signals)
            .AddNumber("dropped_bytes", static_cast<std::int64_t>(end.dropped_bytes));
    }
    // Added only once both ends are filled; the order of the calls on top is the order of the
    // keys: pair, ends, impairment, faults.
    top.AddArray("ends", ends);
    top.Add("impairment", pair.impairment);
    JsonObject faults;
    // Unlike the text form, each kind is written even at zero, so a reader finds the same keys in
    // every object.
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        faults.AddNumber(FaultKindName(static_cast<FaultKind>(k)),
                         static_cast<std::int64_t>(pair.faults[k]));
    }
    top.AddObject("faults", faults);
    return top.Text();
}

}  // namespace portbios
