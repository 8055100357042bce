// A port served as a pseudo-terminal: programs that open a device path open
// the link, which names the pty's slave; the daemon holds the master as the
// channel's far end.
//
// A pty has no modem lines and no line of its own: what a program writes
// goes on the channel's line at the far end's character time, and what the
// channel sends reaches the program at its line rate. The far end's DTR and
// RTS are raised while a program holds the pty open, as opening a serial
// port does, and low while none does: the daemon watches the slave's opens
// and closes (inotify), its own open left out. The first open and the last
// close are told as client_connected and client_disconnected. The far end's settings follow the
// slave's termios (its rate by number through termios2, CSIZE, PARENB/PARODD, CSTOPB; the kernel
// holds a pty at CS8 without PARENB), looked at every kTermiosLook, so a program that sets another
// rate or format than the channel's gets framing errors on the channel, as on a cable. A rate the
// adapter has not is told as a client_settings event and changes nothing. Breaks, line errors and
// the channel's DTR and RTS have nothing to reach the program through.
//
// The daemon holds the slave open too, so the master never hangs up while
// no program has it; the link is removed when the port goes. A link already
// at the path is taken over only when its pty is gone (a daemon that did not
// end well): one whose pty is still there is a live daemon's, and stays.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portbios/base/unique_fd.h"
#include "portbios/serve/far_end.h"

namespace portbios::serve {

// How often the slave's termios is read: a program sets its line once, then
// sends; a tenth of a second is sooner than it can type, and costs one
// ioctl.
inline constexpr std::chrono::milliseconds kTermiosLook{100};

class PtyPort final : public FarEnd {
public:
    // What may wait for a program that does not read the master: some six
    // seconds at 115200 bit/s; past that what arrives is dropped, so that a
    // port no program reads costs the daemon no more.
    static constexpr std::size_t kMaxToProgramBytes = 64 * 1024;

    // Makes the pty and the link at once; throws std::runtime_error when it
    // cannot, or when anything but a stale link of a daemon (one to a pty's
    // slave that has gone) is at the link's path, saying what is there.
    PtyPort(const std::string& link, std::uint16_t port, const LineSettings& settings,
            const LineEventSink& events, EventLoop& loop);
    ~PtyPort() override;

    bool Active() const override { return true; }
    std::string Where() const override { return link_ + " (" + slave_path_ + ")"; }
    std::string_view Kind() const override { return "pty"; }
    std::string Place() const override { return link_; }
    std::string Leads() const override { return slave_path_; }
    std::optional<ServedClient> Client() const override;

    void Received(std::uint8_t byte, std::uint8_t errors, TimePoint at) override;
    void BreakReceived(TimePoint /*at*/) override {}

private:
    bool TransmitHeld() const override { return hardware_flow_ && !inputs().cts; }
    void RoomMade() override { Sync(); }
    // The master in the loop's wait: read while the line has room for what
    // the program writes, written while something waits for the program.
    void Sync();
    void OnMasterReady(TimePoint now);
    // The slave's settings, looked at every kTermiosLook (its timer).
    void LookAtTermios(TimePoint now);
    // The slave opened or closed by a program: the far end's DTR and RTS
    // up while any holds it.
    void OnOpensAndCloses(TimePoint now);

    EventLoop& loop_;
    Timer look_;
    std::string link_;
    std::string slave_path_;
    UniqueFd master_;
    UniqueFd slave_;
    UniqueFd opens_;  // the inotify watch on the slave
    // How many open descriptions of the slave programs hold, and since when
    // the first of them.
    std::uint32_t holders_ = 0;
    std::chrono::system_clock::time_point held_since_{};
    std::vector<std::uint8_t> to_program_;
    bool hardware_flow_ = false;      // the program set CRTSCTS
    std::uint32_t refused_baud_ = 0;  // the rate last refused, told once
};

}  // namespace portbios::serve
