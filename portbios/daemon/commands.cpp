/*
 * Answers one command at a time, given as a list of words, from the state the adapter holds. Serve
 * picks the handler by the first word and advances the adapter before any command that reads or
 * changes it. Status and impair reply within the same call. A reset may instead return no reply
 * but a function to call again later, and that function leads back to ResetOutcome until the
 * devices have told or the time is up. Port words go through one resolver, which checks them
 * against the adapter before a handler acts on them.
 */
#include "portbios/daemon/commands.h"

#include <unistd.h>

#include <algorithm>

#include "portbios/adapter/adapter.h"
#include "portbios/adapter/port_status.h"
#include "portbios/channel/channel.h"
#include "portbios/config/values.h"
#include "portbios/serial/impairment_plan.h"
#include "portbios/status/status.h"

namespace portbios::daemon {
namespace {

wire::CommandReply Ok(std::string text) {
    return {.ok = true, .text = std::move(text)};
}

wire::CommandReply Refuse(std::string text) {
    return {.ok = false, .text = std::move(text)};
}

// A finished command: the reply is set and there is nothing to call again. ResetOutcome builds the
// other form itself, with no reply but with `again` and `wait_until`.
Server::CommandProgress Answer(wire::CommandReply reply) {
    return {.reply = std::move(reply), .again = {}, .wait_until = {}};
}

}  // namespace

Commands::Progress Commands::Serve(const wire::CommandRequest& request, TimePoint now) {
    if (request.words.empty()) return Answer(Refuse("an empty command"));
    const std::string& name = request.words.front();
    const std::vector<std::string> rest(request.words.begin() + 1, request.words.end());
    // The pid, a newline, then the fingerprint is the form ParseIdentity (control.cpp) splits at
    // the first newline. It needs nothing from the adapter, so it is answered before the advance.
    if (name == "identity") return Answer(Ok(std::to_string(getpid()) + "\n" + fingerprint_));
    // What the channels show is brought up to now first, as for any call.
    adapter_.Advance(now);
    if (name == "status") return Answer(Status(rest));
    if (name == "reset") return Reset(rest, now);
    if (name == "impair") return Answer(Impair(rest, now));
    if (name == "stop") {
        // The callback runs before the reply is even built, so it must only ask the service loop
        // to end, not end it on the spot. The newline after the pid matters: ParseIdentity refuses
        // text without one, and StopDaemon uses the pid to wait for this process.
        stop_();
        return Answer(Ok(std::to_string(getpid()) + "\n"));
    }
    return Answer(Refuse("no command '" + name + "'"));
}

// Named ports keep the order they were given in, and a repeat is dropped: "3 0-3" gives 3, 0, 1,
// 2. With no words the list is sorted. On false, `ports` may hold the ports taken before the bad
// word, so callers must not use it then.
bool Commands::Ports(const std::vector<std::string>& words, std::vector<std::uint16_t>& ports,
                     std::string& error) const {
    ports.clear();
    if (words.empty()) {
        ports = adapter_.Ports();
        std::sort(ports.begin(), ports.end());
        return true;
    }
    for (const std::string& word : words) {
        const std::optional<std::vector<std::uint16_t>> named = ParsePortList(word);
        if (!named) {
            error = "'" + word + "' is no port number or range";
            return false;
        }
        for (std::uint16_t port : *named) {
            if (adapter_.FindChannel(port) == nullptr) {
                error = "the adapter has no port " + std::to_string(port);
                return false;
            }
            if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
        }
    }
    return true;
}

// Options, pairs and ports may come in any order. A word that is neither a known option nor a pair
// goes to Ports, which refuses it if it names no port.
wire::CommandReply Commands::Status(const std::vector<std::string>& words) const {
    bool json = false;
    bool served = false;
    std::vector<std::string> port_words;
    std::vector<std::string> pair_names;
    for (const std::string& word : words) {
        if (word == "--json") {
            json = true;
        } else if (word == "--served") {
            served = true;
        } else if (word.starts_with(kPairPrefix)) {
            pair_names.push_back(word.substr(kPairPrefix.size()));
        } else {
            port_words.push_back(word);
        }
    }
    // No words: every port and every pair; pairs named alone: those.
    const bool every_pair = port_words.empty() && pair_names.empty();
    // Options do not count as names, so "status --json" still shows all pairs, while "status 3"
    // shows port 3 and no pair.
    std::vector<PairStatus> pairs;
    for (PairStatus& pair : PairStatusOf(adapter_)) {
        if (every_pair ||
            std::find(pair_names.begin(), pair_names.end(), pair.name) != pair_names.end()) {
            pairs.push_back(std::move(pair));
        }
    }
    // One unknown pair refuses the whole command, even when the others were found.
    for (const std::string& name : pair_names) {
        if (std::none_of(pairs.begin(), pairs.end(),
                         [&](const PairStatus& pair) { return pair.name == name; })) {
            return Refuse("the adapter has no pair " + name);
        }
    }
    std::vector<std::uint16_t> ports;
    std::string error;
    // Ports reads an empty list as all ports, so "status pair:modem" must not reach it, or the
    // whole adapter would be listed beside the pair.
    if (port_words.empty() && !pair_names.empty()) {
        // Only the pairs.
    } else if (!Ports(port_words, ports, error)) {
        return Refuse(error);
    }
    std::vector<PortStatus> all = StatusOf(adapter_);
    std::vector<PortStatus> chosen;
    // Looping over the asked ports on the outside keeps the output in the order they were named,
    // whatever order StatusOf gives.
    for (std::uint16_t port : ports) {
        for (const PortStatus& status : all) {
            if (status.port == port) chosen.push_back(status);
        }
    }
    std::string text;
    if (served) {
        std::vector<ServedEnd> ends;
        // Each pair is flattened into one row per end, the first called A and the other B,
        // carrying the pair's name because the rows no longer sit inside it.
        for (const PairStatus& pair : pairs) {
            for (std::size_t e = 0; e < pair.ends.size(); ++e) {
                ends.push_back(
                    {.pair = pair.name, .end = e == 0 ? "A" : "B", .served = pair.ends[e].served});
            }
        }
        if (!json) return Ok(ServedTable(chosen, ends));
        // An empty kind marks a port or an end that is not served. The JSON form leaves those out,
        // so the reply can be a success with no text at all; the table is handed them all.
        for (const PortStatus& status : chosen) {
            if (!status.served.kind.empty()) text.append(ServedJson(status)).append("\n");
        }
        for (const ServedEnd& end : ends) {
            if (!end.served.kind.empty()) text.append(ServedJson(end)).append("\n");
        }
        return Ok(text);
    }
    // The daemon's bound goes on the ports' table's header and in every
    // port's object: a row, a line, is still one port.
    const std::string places = std::to_string(program_places_);
    if (!json) {
        if (!chosen.empty()) {
            text = StatusTable(chosen);
            // The note goes in just before the first newline, which puts it at the end of the
            // header line. With 4 places the header ends in "  (serving up to 4 programs at
            // once)".
            const std::size_t header_end = text.find('\n');
            if (program_places_ > 0 && header_end != std::string::npos) {
                std::string note = "  (serving up to ";
                note.append(places).append(" programs at once)");
                text.insert(header_end, note);
            }
        }
        if (!chosen.empty() && !pairs.empty()) text += '\n';
        text += PairTable(pairs);
        return Ok(text);
    }
    for (const PortStatus& status : chosen) {
        std::string line = StatusJson(status);
        // The object is reopened by dropping its last brace, and two braces then close the new
        // member and the object: {"port":0} with 8 places becomes
        // {"port":0,"daemon":{"program_places":8}}. The leading comma relies on StatusJson giving
        // at least one member.
        if (program_places_ > 0 && !line.empty() && line.back() == '}') {
            line.pop_back();
            line.append(",\"daemon\":{\"program_places\":").append(places).append("}}");
        }
        text.append(line).append("\n");
    }
    for (const PairStatus& pair : pairs) {
        text.append(PairJson(pair)).append("\n");
    }
    return Ok(text);
}

// Each port of a reset, with how its device took the defaults: at once,
// or, while the device waits for its far end, the change it answers.
struct Commands::PendingReset {
    struct Port {
        std::uint16_t number = 0;
        // Read only when `change` is null; otherwise the change itself holds the current state.
        Outcome state = Outcome::Done;
        std::shared_ptr<const PendingChange> change;  // while its device waits
    };
    std::vector<Port> ports;
    bool every_port = false;
    TimePoint until{};  // given up then (kDeviceAnswerBound)
};

// The ports are all resolved before the first is touched, so a wrong word refuses the command with
// nothing reset.
Commands::Progress Commands::Reset(const std::vector<std::string>& words, TimePoint now) {
    std::vector<std::uint16_t> ports;
    std::string error;
    if (!Ports(words, ports, error)) return Answer(Refuse(error));
    auto reset = std::make_shared<PendingReset>();
    reset->every_port = words.empty();
    // One deadline for the whole command, set here once: 6 seconds for all the ports together, not
    // for each.
    reset->until = now + kDeviceAnswerBound;
    for (std::uint16_t port : ports) {
        // FindChannel cannot give null here, since Ports has checked each number. All devices are
        // asked before any is waited for, so their answers can come in side by side.
        ChangeResult result = adapter_.FindChannel(port)->Reset(now);
        reset->ports.push_back(
            {.number = port, .state = result.state, .change = std::move(result.pending)});
        // The port as the configuration made it: its configured faults, and
        // none given live.
        adapter_.RestoreFaults(port, now);
    }
    adapter_.Advance(now);
    return ResetOutcome(std::move(reset), now);
}

// Called first by Reset and then through `again`, with the same shared PendingReset, which lives
// as long as a call may still need it.
Commands::Progress Commands::ResetOutcome(std::shared_ptr<PendingReset> reset, TimePoint now) {
    const auto state_of = [](const PendingReset::Port& port) {
        return port.change ? port.change->state() : port.state;
    };
    const bool waiting =
        std::any_of(reset->ports.begin(), reset->ports.end(),
                    [&](const auto& port) { return state_of(port) == Outcome::Pending; });
    if (waiting && now < reset->until) {
        // Copied out first because the next statement moves `reset` into the lambda before
        // `wait_until` is filled in; reading it through `reset` there would follow an empty
        // pointer. The lambda also holds `this`, so the Commands must outlive the wait.
        const TimePoint until = reset->until;
        return {.reply = std::nullopt,
                .again = [this, reset = std::move(reset)](
                             TimePoint at) { return ResetOutcome(reset, at); },
                .wait_until = until};
    }
    // One port that failed or stayed silent makes the whole reply a refusal, which lists only such
    // ports. The others have still been reset.
    std::string refused;
    for (const PendingReset::Port& port : reset->ports) {
        const std::string named = "port " + std::to_string(port.number) + ": ";
        switch (state_of(port)) {
            case Outcome::Done:
                break;
            case Outcome::Failed: {
                const std::string why = adapter_.DeviceRefusal(port.number);
                refused += named + "its device did not take the defaults";
                refused += why.empty() ? "\n" : ": " + why + "\n";
                break;
            }
            // Reached only once the deadline has come, as a waiting port returns above until then.
            // The change is not withdrawn here, so the device may still take it.
            case Outcome::Pending:
                refused += named + "its device did not tell within " +
                           std::to_string(kDeviceAnswerBound.count()) +
                           " s whether it took the defaults\n";
                break;
        }
    }
    if (!refused.empty()) return Answer(Refuse(refused));
    if (reset->every_port) return Answer(Ok("every port is back at its defaults\n"));
    std::string text;
    for (const PendingReset::Port& port : reset->ports) {
        text += "port " + std::to_string(port.number) + " is back at its defaults\n";
    }
    return Answer(Ok(text));
}

}  // namespace portbios::daemon

namespace portbios::daemon {

// impair PORTS [FAULTS...|off]: the faults the ports' lines are given from
// now on, or a clean line; without a plan, the faults they have.
wire::CommandReply Commands::Impair(const std::vector<std::string>& words, TimePoint now) {
    if (words.empty()) return Refuse("impair needs a port");
    std::vector<std::uint16_t> ports;
    std::string error;
    const bool pair = words.front().starts_with(kPairPrefix);
    const std::string pair_name = pair ? words.front().substr(kPairPrefix.size()) : std::string();
    if (!pair && !Ports({words.front()}, ports, error)) return Refuse(error);
    std::string plan_text;
    // The remaining words are joined by single blanks, so "ber=1e-4" and "drop=0.01" are parsed as
    // one plan. An empty text asks for the present faults, and "off" counts only when it stands
    // alone.
    for (std::size_t i = 1; i < words.size(); ++i) plan_text += (i > 1 ? " " : "") + words[i];
    const bool off = plan_text == "off";
    std::optional<ImpairmentPlan> plan;
    if (!off && !plan_text.empty()) {
        ParsedImpairment parsed = ParseImpairment(plan_text);
        // Parsing comes before any change, so a bad plan leaves the lines as they were.
        if (!parsed.plan) return Refuse(parsed.error);
        plan = std::move(parsed.plan);
    }
    if (pair) {
        if (off || plan) {
            // A null plan stands for "off" and clears the faults.
            if (const std::optional<std::string> refused =
                    adapter_.ImpairPair(pair_name, plan ? &*plan : nullptr, now)) {
                return Refuse(*refused);
            }
        }
        // The reply is read back from the adapter rather than made from the words sent. For a
        // plain query this is also where an unknown pair is noticed.
        const std::optional<Adapter::PairView> view = adapter_.ViewOfPair(pair_name);
        if (!view) return Refuse("the adapter has no pair " + pair_name);
        return Ok(
            "pair " + pair_name + ": " +
            (view->faults ? ImpairmentText(view->faults->plan) : std::string("a clean line")) +
            "\n");
    }
    if (off || plan) {
        // The ports are changed one after another. A refusal ends the command there, and the ports
        // before it keep their new faults.
        for (const std::uint16_t port : ports) {
            if (const std::optional<std::string> refused =
                    adapter_.Impair(port, plan ? &*plan : nullptr, now)) {
                return Refuse(*refused);
            }
        }
    }
    std::string text;
    for (const std::uint16_t port : ports) {
        const std::optional<Adapter::PortFaults> faults = adapter_.Faults(port);
        text += "port " + std::to_string(port) + ": " +
                (faults ? ImpairmentText(faults->plan) : std::string("a clean line")) + "\n";
    }
    return Ok(text);
}

}  // namespace portbios::daemon
