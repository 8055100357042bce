// A port of the adapter served to the world outside: over RFC 2217 or as
// plain bytes on a TCP port, or as a pseudo-terminal that programs open by a
// path.
//
// A served port is the far end of its channel. The adapter plugs it into
// the channel's connector with a null-modem cable of the simulated line, in
// place of the channel's default cable or plug: it is a DeviceClient of the
// line, as a channel is, with the line's endpoint as its device. So what it
// sends takes the far end's character time on the wire, the channel judges
// it by its own settings (a mismatch gives framing and parity errors), and
// the cable crosses the signals: the far end's DTR drives the channel's DSR
// and DCD, its RTS the channel's CTS, and the channel's DTR and RTS are the
// far end's inputs. What the outside program asks for (settings, DTR, RTS,
// breaks) is set on that endpoint.
//
// Nothing here waits: a served port adds its descriptors and its timers to
// the daemon's event loop, given at its making, changes what it waits for
// as that changes, and is told when a descriptor is ready or a timer due.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portbios/base/clock.h"
#include "portbios/loop/event_loop.h"
#include "portbios/serial/device.h"
#include "portbios/serial/event_sink.h"
#include "portbios/serial/line_settings.h"
#include "portbios/serial/port_target.h"

namespace portbios::serve {

// Who is on a served port now, for `portbiosd status`.
struct ServedClient {
    // Its address ("127.0.0.1:51234"); for a pty, which has no address,
    // how many hold it open ("held open 2 times").
    std::string who;
    std::chrono::system_clock::time_point since;
    // The settings it gave the far end (RFC 2217's, the pty's termios);
    // none when it can give none (plain bytes over TCP): the far end then
    // follows the channel's.
    std::optional<LineSettings> line;
};

class ServedPort : public DeviceClient {
public:
    virtual ~ServedPort() = default;

    // The line's endpoint the port drives; given once, before anything else.
    virtual void Attach(std::unique_ptr<ChannelDevice> far_end) = 0;

    // Something outside is there to take what the line brings: the line's
    // characters toward it are delivered by their time, not only when
    // someone looks.
    virtual bool Active() const = 0;
    // Where it is served, as the user would name it: "127.0.0.1:7000",
    // "/tmp/ttyPB0 (/dev/pts/5)".
    virtual std::string Where() const = 0;
    // What keeps the port from being served now, in a few words ("cannot
    // listen: Address already in use"), for `portbiosd status`; empty while
    // it is served.
    virtual std::string Fault() const { return {}; }
    // The bytes the line brought for the outside that it could not take
    // (a client that holds the data back and does not read, a program that
    // does not read the pty), since the port was made.
    virtual std::uint64_t DroppedBytes() const = 0;

    // What it is served as, in a word: "rfc2217", "tcp", "pty".
    virtual std::string_view Kind() const = 0;
    // Where, without more: "127.0.0.1:7000", "/tmp/ttyPB0".
    virtual std::string Place() const = 0;
    // What the place leads to, when that is something else: a pty's slave
    // ("/dev/pts/5"); empty for a TCP port.
    virtual std::string Leads() const { return {}; }
    // Who is on it; nullopt while no one is.
    virtual std::optional<ServedClient> Client() const = 0;
    // The settings of the channel it is cabled to, told every turn: a port
    // whose outside sets none (plain bytes over TCP) takes them, so that what
    // crosses the cable is read as it was sent.
    virtual void ChannelSettings(const LineSettings& /*settings*/) {}
};

// What the port says at its start that the user should hear: a listening
// address beyond this machine.
struct ServeNotice {
    std::string text;
};

// The served port `target` names (a TCP port, RFC 2217 or plain, or a pty's
// link) for the
// adapter's port `port`, its far end starting with `settings`, telling
// connections and changes to `events`, its descriptors and timers in
// `loop`. Throws std::runtime_error naming the target when it cannot be
// served (an address that names nothing, a link that cannot be made). A TCP
// port that cannot be listened on now (another process holds it) is no
// reason to throw: it is the port's fault, said, and tried again.
std::unique_ptr<ServedPort> MakeServedPort(const ServeTarget& target, std::uint16_t port,
                                           const LineSettings& settings,
                                           const LineEventSink& events,
                                           std::vector<ServeNotice>& notices, EventLoop& loop);

}  // namespace portbios::serve
