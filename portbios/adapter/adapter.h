// The resident port BIOS as the daemon serves it: the adapter (boards,
// channels and their wiring) and the function table of interrupt 0x14.
//
// The adapter holds no clock of its own: every operation is told the time,
// so that the daemon runs it on the steady clock and the tests on a simulated
// one. A call either completes at once or waits (a receive with time-out, a
// drain, a setting that a remote port's server has to answer, a remote port
// connecting); the daemon then serves it again after the adapter has moved
// on (a device's descriptor ready, for one), at the latest at the time the
// call asked for, until it completes. A waiting call never holds up the
// calls of other programs, and nothing in the adapter waits.
//
// The adapter's bound devices and served ports add their own descriptors
// and timers to the event loop it is given; the adapter looks at what is
// due once a turn, in the loop's work before the wait, and keeps a timer at
// its next deadline: the simulated line's segments each want a look now and
// then while they carry anything, and a call brings only its own port's up
// to its time. An adapter made without a loop keeps one of its own that
// nothing runs: it moves only when told the time (Advance, Serve).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portbios/functions/functions.h"
#include "portbios/serial/impairment_plan.h"
#include "portbios/serial/line_settings.h"
#include "portbios/serial/line_signals.h"
#include "portbios/wire/protocol.h"

namespace portbios {

struct CallOutcome {
    // The answer, once the call has completed.
    std::optional<wire::CallReply> reply;
    // While the call waits: serve it again at this time at the latest.
    std::optional<TimePoint> wait_until;
    // What the completed call moved: the character sent or taken (or looked
    // at), the block queued or read. Empty when it moved none.
    std::vector<std::uint8_t> moved;
};

struct AdapterConfig;  // boards, channels, wiring; portbios/config/adapter_config.h
class EventLog;        // where events on the lines are told; events.h
class SettingsLog;     // where the channels' settings changes are told; events.h
class Channel;         // one port's model; channel.h
class EventLoop;       // portbios/loop/event_loop.h
namespace serve {
struct ServeNotice;  // portbios/serve/served_port.h
class ServedPort;    // likewise
}  // namespace serve

class Adapter {
public:
    // The embedded default adapter.
    Adapter();
    // Throws std::invalid_argument, saying what is wrong, for a configuration
    // that CheckConfig refuses.
    explicit Adapter(const AdapterConfig& config);
    // The same, its devices and served ports in `loop`, which must outlive it.
    Adapter(const AdapterConfig& config, EventLoop& loop);
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // Brings every channel up to `now`: characters on the lines, timers.
    void Advance(TimePoint now);

    // The earliest time at which Advance has work to do, if any.
    std::optional<TimePoint> NextDeadline() const;

    // Serves one call, once more: `call` is what it keeps between its serves
    // (its arrival, its wait's limit), the same for every serve of the call.
    CallOutcome Serve(const wire::CallRequest& request, CallState& call, TimePoint now);

    // The function table's entry that serves `request`: what it moves and
    // which way. Nullptr for another interrupt or a code no function claims.
    const FunctionEntry* Function(const wire::CallRequest& request) const;

    // Bytes of the port BIOS's own memory (driver name, status blocks).
    wire::PeekReply Peek(const wire::PeekRequest& request) const;

    // Events on the lines (breaks, errors, flow held and released) go to
    // `log` from now on; nullptr tells no one. The log must outlive the
    // adapter or be replaced first.
    void SetEventLog(EventLog* log);
    // The changes of the channels' settings (line, flow control, DTR and
    // RTS) go to `log` likewise.
    void SetSettingsLog(SettingsLog* log);

    // What the user should hear of the start: a served port's address
    // beyond this machine, a bound device that cannot carry the configured
    // settings.
    const std::vector<serve::ServeNotice>& Notices() const;
    // Where each served port is served: "port 0 on 127.0.0.1:7000"; one at
    // fault (status says why) is not.
    std::vector<std::string> ServedPlaces() const;

    // The channel of a port number; nullptr when the adapter has no such
    // port.
    Channel* FindChannel(std::uint16_t port);
    const Channel* FindChannel(std::uint16_t port) const;

    // What is read back without changing anything (`portbiosd status`):
    // the port numbers in the order of the channels, the configuration the
    // adapter was built from, and what is wrong with a port's device now
    // (empty while it is well, or for a port the adapter does not have).
    std::vector<std::uint16_t> Ports() const;
    const AdapterConfig& Config() const;
    std::string DeviceFault(std::uint16_t port) const;
    // Why the port's bound device refused the change it refused last, when
    // it says (ChannelDevice::Refusal); empty otherwise.
    std::string DeviceRefusal(std::uint16_t port) const;
    // What the port's served outside could not take and was dropped, in
    // bytes (0 for a port not served).
    std::uint64_t DroppedBytes(std::uint16_t port) const;
    // Where `port` is served and who is on it; nullptr for a port not
    // served.
    const serve::ServedPort* Served(std::uint16_t port) const;

    // A bound device still has characters leaving that should before it is
    // let go (ChannelDevice::Draining).
    bool Draining() const;
    // Gives `port`'s line `plan`'s faults from `now` on, or a clean line
    // again (nullptr). A plan without a seed is given one drawn now. The
    // reason when the port has no such line (none, or a bound device's).
    std::optional<std::string> Impair(std::uint16_t port, const ImpairmentPlan* plan,
                                      TimePoint now);
    // `port`'s line given the faults the configuration gave it again, from
    // their seed, with their counts from zero, or a clean line when it gave
    // none: what a reset puts back, as it does the port's settings.
    void RestoreFaults(std::uint16_t port, TimePoint now);
    // The faults `port`'s line has (the plan with the seed in use) and how
    // many of each kind were injected; nullopt while it has none.
    struct PortFaults {
        ImpairmentPlan plan;
        FaultCounts counts{};
    };
    std::optional<PortFaults> Faults(std::uint16_t port) const;

    // The lines between two programs outside (AdapterConfig::pairs), by
    // name in the order of the configuration. No program of the port BIOS
    // sees them: they are no ports.
    std::vector<std::string> Pairs() const;
    // The pair's line given `plan`'s faults from `now` on, or a clean line
    // (nullptr); the reason when there is no such pair.
    std::optional<std::string> ImpairPair(std::string_view name, const ImpairmentPlan* plan,
                                          TimePoint now);
    // A pair as it stands, read without changing anything; nullopt when
    // there is none of that name.
    struct PairEndView {
        std::string where;  // as ServedPort::Where says it
        std::string fault;
        bool active = false;    // a program is there
        LineSettings settings;  // what its program set
        ModemOutputs outputs;   // its DTR and RTS
        ModemInputs inputs;     // what the cable gives it
        bool in_break = false;
        std::uint64_t dropped_bytes = 0;
        const serve::ServedPort* served = nullptr;  // the end itself, as a served port
    };
    struct PairView {
        std::string name;
        std::array<PairEndView, 2> ends;  // A, B
        std::optional<PortFaults> faults;
    };
    std::optional<PairView> ViewOfPair(std::string_view name) const;

private:
    Adapter(const AdapterConfig& config, EventLoop* loop);
    void NoteFaults(TimePoint now);
    void Look(TimePoint now);
    // Only `channel`'s segment of the simulated line (none: no segment).
    void AdvanceFor(std::optional<std::size_t> channel, TimePoint now);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace portbios
