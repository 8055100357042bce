// A channel bound to a Linux tty: a serial port (/dev/ttyS*, ttyUSB*,
// ttyACM*) or a pseudo-terminal.
//
// How it works:
//   - At bind: the device is opened without blocking and without becoming a
//     controlling terminal, claimed (TtyLock, then TIOCEXCL), its settings
//     saved whole, and put in raw mode (tty_termios.h).
//   - Every operation goes to the device through termios and ioctl and is
//     read back where the driver may quietly do otherwise (settings, modem
//     lines, loopback). What the driver refuses fails, and the device is
//     left as it was.
//   - A device without modem lines (a pty: TIOCMGET fails) cannot change
//     DTR, RTS or loopback, nor carry out hardware flow: those calls fail,
//     except one asking for what already holds.
//   - Reading: whenever the descriptor is readable, everything is read into
//     the channel's receive buffer, programs connected or not; the channel
//     counts an overrun when its buffer is full.
//   - Reading goes to the channel a run at a time: only the driver's marks
//     (tty_input.h) are taken apart character by character.
//   - Writing: characters are taken from the channel a chunk at a time, only
//     while the driver takes them; the rest waits in the channel. A driver
//     that stops taking them (flow control, a stuck line) holds nothing up:
//     all I/O is non-blocking.
//   - Flow control: the kernel carries out transmit XON/XOFF (IXON) and, on
//     a device with modem lines, CTS (CRTSCTS); the channel does the rest
//     (portbios/channel/channel_flow.cpp). The XON and XOFF the channel sends go ahead of the
//     output through tcflow (TCION/TCIOFF); a pause (0x17) stops the tty's
//     output (TCOOFF), what the driver already holds included.
//   - Modem inputs and the driver's error counters are polled while a
//     device has them; so is the driver's output queue while it drains.
//   - At the end (daemon or channel gone): a bounded wait for the output to
//     leave, the settings put back, the claim released.
//   - A device that hangs up (unplugged, the far end of a pty closed) is no
//     longer read or written; its operations fail from then on.
#include "portbios/devices/tty/tty_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "portbios/base/log.h"
#include "portbios/devices/tty/tty_input.h"
#include "portbios/devices/tty/tty_lock.h"
#include "portbios/devices/tty/tty_termios.h"
#include "portbios/serial/register_bits.h"
#include "portbios/termios/termios2.h"
#include "portbios/termios/termios_codec.h"

namespace portbios {
namespace {

// The driver's internal loopback bit, which <termios.h> does not name.
constexpr int kModemLoopback = 0x8000;

// One system call moves at most a page, the size of the kernel's own tty
// buffers.
constexpr std::size_t kWriteChunkBytes = 4096;
constexpr std::size_t kReadChunkBytes = 4096;
// What the reading side of a pseudo-terminal holds at most.
constexpr std::size_t kPseudoTerminalReaderBytes = kReadChunkBytes - 1;
// What one ready turn reads at most; the rest waits for the loop's next turn,
// so that a device that floods holds up nobody.
constexpr std::size_t kReadPerRoundBytes = 4 * kReadChunkBytes;
// How often the modem inputs are read: Linux tells no change of them
// without a blocking wait, and a change seen within 10 ms is seen within about a
// character at 1200 bit/s, at the cost of one ioctl a channel each time.
constexpr std::chrono::milliseconds kPollInterval{10};

std::string Errno() {
    return std::strerror(errno);
}

// The slave side of a pseudo-terminal, by its device's major number: the
// Unix98 slaves (136 to 143) and the old BSD-style ones (3).
bool IsPseudoTerminal(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const unsigned device_major = major(status.st_rdev);
    return device_major == 3 || (device_major >= 136 && device_major <= 143);
}

class TtyDevice final : public ChannelDevice {
public:
    TtyDevice(const std::string& path, std::uint16_t port, DeviceClient& client, EventLoop& loop)
        : path_(path),
          port_(port),
          client_(client),
          loop_(loop),
          poll_timer_(loop, [this](TimePoint now) { Look(now); }) {
        Open();
        loop_.Add(fd_, {.read = true, .write = false},
                  [this](IoReady ready, TimePoint now) { OnTtyReady(ready, now); });
        ArmLook();
    }

    ~TtyDevice() override {
        loop_.Remove(fd_);
        Close();
    }
    TtyDevice(const TtyDevice&) = delete;
    TtyDevice& operator=(const TtyDevice&) = delete;

    // A tty takes every change at once, or not at all.
    Outcome ApplySettings(const LineSettings& settings) override {
        return OutcomeOf(ApplyTtySettings(settings));
    }
    Outcome SetOutputs(ModemOutputs outputs) override { return OutcomeOf(SetTtyOutputs(outputs)); }
    Outcome SetBreak(bool on) override { return OutcomeOf(SetTtyBreak(on)); }
    Outcome SetLoopback(bool on) override { return OutcomeOf(SetTtyLoopback(on)); }
    Outcome ApplyFlow(const FlowControl& flow) override { return OutcomeOf(ApplyTtyFlow(flow)); }

    bool ApplyTtySettings(const LineSettings& settings) {
        if (!settings.Valid()) return false;
        const std::optional<std::vector<std::uint8_t>> before = SaveTtySettings(fd_);
        termios wanted{};
        if (!before || tcgetattr(fd_, &wanted) != 0) return false;
        PutCharacterFormat(wanted, settings);
        const bool speed = PutSpeed(wanted, settings.rate_baud());
        const bool applied = tcsetattr(fd_, TCSANOW, &wanted) == 0 &&
                             (speed || SetTtyRate(fd_, settings.rate_baud())) && ReadBack();
        if (!applied) RestoreTtySettings(fd_, *before);
        return applied;
    }

    bool SetTtyOutputs(ModemOutputs outputs) {
        if (!modem_) return outputs == outputs_;
        int bits = 0;
        if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
        const int before = bits;
        bits &= ~(TIOCM_DTR | TIOCM_RTS);
        if (outputs.dtr) bits |= TIOCM_DTR;
        if (outputs.rts) bits |= TIOCM_RTS;
        int now = 0;
        if (ioctl(fd_, TIOCMSET, &bits) != 0 || ioctl(fd_, TIOCMGET, &now) != 0 ||
            (now & (TIOCM_DTR | TIOCM_RTS)) != (bits & (TIOCM_DTR | TIOCM_RTS))) {
            ioctl(fd_, TIOCMSET, &before);
            return false;
        }
        outputs_ = outputs;
        return true;
    }

    bool SetTtyBreak(bool on) {
        if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) return false;
        Pump();  // characters held behind a break may go now
        return true;
    }

    // The driver's internal loopback, where it has one: many drivers take
    // the bit and ignore it, so it is read back.
    bool SetTtyLoopback(bool on) {
        if (!modem_) return on == loopback_;
        const int bit = kModemLoopback;
        int now = 0;
        if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0 || ioctl(fd_, TIOCMGET, &now) != 0 ||
            ((now & kModemLoopback) != 0) != on) {
            ioctl(fd_, loopback_ ? TIOCMBIS : TIOCMBIC, &bit);
            return false;
        }
        loopback_ = on;
        return true;
    }

    ModemInputs Inputs() const override { return inputs_; }

    std::string Fault() const override { return gone_ ? "the tty hung up" : std::string(); }

    bool Sending() const override { return !pending_.empty() || OutputQueued() > 0; }

    // Output held by a pause is not waited for: it stays unsent.
    bool Draining() const override {
        return !gone_ && !output_stopped_ &&
               (pending_sent_ < pending_.size() || OutputQueued() > 0);
    }

    bool CarriesOut(DeviceFlow flow) const override {
        switch (flow) {
            case DeviceFlow::TransmitXonXoff:
                return true;
            case DeviceFlow::TransmitCts:
                return modem_;  // without modem lines ApplyFlow refuses it
        }
        return false;
    }

    void HoldTransmit(bool hold) override {
        if (gone_ || hold == output_stopped_) return;
        if (tcflow(fd_, hold ? TCOOFF : TCOON) != 0) return;  // the channel holds its own
        output_stopped_ = hold;
        if (!hold) Pump();
    }

    void TransmitReady() override { Pump(); }

    // What is read now arrived now, whatever the adapter last advanced to.
    void OnTtyReady(IoReady ready, TimePoint now) {
        if (ready.readable || ready.hung_up) ReadRound(now);
        Pump();
    }

    std::optional<LineSettings> HeldSettings() const override { return held_; }

    // Transmit XON/XOFF and RTS/CTS by the kernel (tty_termios.h); receive
    // flow, DTR/DSR and DCD the channel does itself, through the modem lines
    // and SendFlowCharacter.
    bool ApplyTtyFlow(const FlowControl& flow) {
        if (flow.hardware != 0 && !modem_) return false;
        termios settings{};
        if (tcgetattr(fd_, &settings) != 0) return false;
        const termios before = settings;
        PutFlow(settings, flow);
        termios now{};
        if (tcsetattr(fd_, TCSANOW, &settings) != 0 || tcgetattr(fd_, &now) != 0 ||
            (now.c_iflag & (IXON | IXOFF)) != (settings.c_iflag & (IXON | IXOFF)) ||
            now.c_cc[VSTART] != flow.xon || now.c_cc[VSTOP] != flow.xoff) {
            tcsetattr(fd_, TCSANOW, &before);
            return false;
        }
        Pump();  // the kernel may have let output go
        return true;
    }

    std::size_t TransmitBacklog() const override {
        return pending_.size() - pending_sent_ + OutputQueued();
    }

    std::optional<TimePoint> NextDeadline() const override {
        if (gone_ || (!modem_ && !counters_ && OutputQueued() == 0)) return std::nullopt;
        return next_poll_;
    }

    // The modem lines and the driver's counters, looked at every
    // kPollInterval while there is something to look at.
    void Look(TimePoint now) {
        if (gone_) return;
        next_poll_ = now + kPollInterval;
        PollInputs(now);
        PollCounters();
        ArmLook();
    }

    void ArmLook() {
        if (gone_ || poll_timer_.armed()) return;
        if (modem_ || counters_ || OutputQueued() > 0) poll_timer_.At(next_poll_);
    }

    // In the loop's wait for output only while some waits for the driver.
    void Wish() {
        if (gone_) return;
        loop_.Change(fd_, {.read = true, .write = !pending_.empty()});
    }

    // What the driver holds goes with the channel's buffer.
    void PurgeTransmit() override {
        pending_.clear();
        pending_sent_ = 0;
        tcflush(fd_, TCOFLUSH);
        Wish();
    }
    void PurgeReceive() override {
        tcflush(fd_, TCIFLUSH);
        decoder_ = TtyInputDecoder();
    }

private:
    [[noreturn]] void Fail(const std::string& reason) {
        if (fd_ >= 0) {
            if (!saved_.empty()) RestoreTtySettings(fd_, saved_);
            close(fd_);
        }
        fd_ = -1;
        throw std::runtime_error("cannot bind port " + std::to_string(port_) + " to " + path_ +
                                 ": " + reason);
    }

    void Open() {
        fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            Fail(errno == EBUSY ? "in use: the device is held for exclusive use" : Errno());
        }
        if (!isatty(fd_)) Fail("not a tty");
        std::string error;
        std::optional<TtyLock> lock = TtyLock::Take(fd_, path_, error);
        if (!lock) Fail(error);
        lock_.emplace(std::move(*lock));
        if (ioctl(fd_, TIOCEXCL) != 0) Fail("cannot hold it for exclusive use: " + Errno());
        std::optional<std::vector<std::uint8_t>> saved = SaveTtySettings(fd_);
        if (!saved) Fail("cannot read its settings: " + Errno());
        saved_ = std::move(*saved);

        termios raw{};
        if (tcgetattr(fd_, &raw) != 0) Fail("cannot read its settings: " + Errno());
        MakeRaw(raw);
        // A pseudo-terminal has no line: no character of it ever comes with
        // an error or a break, so there is nothing to mark, and marking
        // would only double every FF that passes.
        pseudo_terminal_ = IsPseudoTerminal(fd_);
        if (pseudo_terminal_) raw.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
        // A read with nothing to give says EAGAIN; 0 only at hang-up.
        raw.c_cc[VMIN] = 1;
        if (tcsetattr(fd_, TCSANOW, &raw) != 0) Fail("cannot set it up: " + Errno());
        tcflush(fd_, TCIOFLUSH);  // what came before the bind is no one's

        int bits = 0;
        modem_ = ioctl(fd_, TIOCMGET, &bits) == 0;
        if (modem_) {
            outputs_ = {.dtr = (bits & TIOCM_DTR) != 0, .rts = (bits & TIOCM_RTS) != 0};
            loopback_ = (bits & kModemLoopback) != 0;
            inputs_ = InputsOf(bits);
        }
        serial_icounter_struct counts{};
        counters_ = ioctl(fd_, TIOCGICOUNT, &counts) == 0;
        if (counters_) last_counts_ = counts;
        if (!ReadBack()) Fail("cannot read its settings back: " + Errno());
    }

    void Close() {
        if (fd_ < 0) return;
        // What has not left by now (Draining) goes; output held by a pause
        // stays unsent, as in the channel's buffer.
        tcflush(fd_, TCIOFLUSH);
        if (output_stopped_) tcflow(fd_, TCOON);
        if (!RestoreTtySettings(fd_, saved_) && !gone_) {
            Log("cannot put back the settings of %s: %s", path_.c_str(), Errno().c_str());
        }
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        fd_ = -1;
    }

    bool ReadBack() {
        termios held{};
        const std::optional<std::uint32_t> rate = TtyRate(fd_);
        if (!rate || tcgetattr(fd_, &held) != 0) return false;
        held_ = SettingsOf(held, *rate);
        return true;
    }

    // What the driver holds that has not gone out. A pseudo-terminal holds
    // none: a write lands in its far end's input at once. A serial port is
    // asked only while it may hold some: from a write until it was found
    // empty.
    std::size_t OutputQueued() const {
        if (gone_ || pseudo_terminal_ || !driver_may_hold_) return 0;
        int queued = 0;
        if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            driver_may_hold_ = false;
            return 0;
        }
        return static_cast<std::size_t>(queued);
    }

    static ModemInputs InputsOf(int bits) {
        return {.cts = (bits & TIOCM_CTS) != 0,
                .dsr = (bits & TIOCM_DSR) != 0,
                .ri = (bits & TIOCM_RNG) != 0,
                .dcd = (bits & TIOCM_CAR) != 0};
    }

    void PollInputs(TimePoint now) {
        int bits = 0;
        if (!modem_ || ioctl(fd_, TIOCMGET, &bits) != 0) return;
        const ModemInputs inputs = InputsOf(bits);
        if (inputs == inputs_) return;
        inputs_ = inputs;
        client_.InputsChanged(inputs, now);
        Pump();
    }

    // Characters the driver or the UART lost before we could read them.
    void PollCounters() {
        serial_icounter_struct counts{};
        if (!counters_ || ioctl(fd_, TIOCGICOUNT, &counts) != 0) return;
        const auto lost = static_cast<unsigned>((counts.overrun - last_counts_.overrun) +
                                                (counts.buf_overrun - last_counts_.buf_overrun));
        last_counts_ = counts;
        if (lost > 0) client_.ReceiverOverrun(lost);
    }

    // A marked character is a framing error when the driver counted one
    // since the last look, else a parity error.
    std::uint8_t ErrorOfMarked() {
        serial_icounter_struct counts{};
        if (counters_ && ioctl(fd_, TIOCGICOUNT, &counts) == 0 &&
            counts.frame != last_counts_.frame) {
            last_counts_.frame = counts.frame;
            last_counts_.parity = counts.parity;
            return line_status::kFramingError;
        }
        if (held_.parity == Parity::None) return line_status::kFramingError;
        return line_status::kParityError;
    }

    void ReadRound(TimePoint now) {
        if (gone_) return;
        std::array<std::uint8_t, kReadChunkBytes> chunk{};
        for (std::size_t read_bytes = 0; read_bytes < kReadPerRoundBytes;) {
            const ssize_t n = read(fd_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                HungUp(n == 0 ? "end of file" : Errno());
                return;
            }
            Deliver(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)), now);
            // A short read took all there was; what comes later wakes the
            // daemon's poll again, so no read is spent on an EAGAIN. A
            // pseudo-terminal's reader holds one byte less than a page, so a
            // read that emptied a full one has the rest of its writer's page
            // right behind it.
            const std::size_t full = pseudo_terminal_ ? kPseudoTerminalReaderBytes : chunk.size();
            if (static_cast<std::size_t>(n) < full) return;
            read_bytes += static_cast<std::size_t>(n);
        }
    }

    // Plain runs go to the channel whole; a mark through the decoder.
    void Deliver(std::span<const std::uint8_t> bytes, TimePoint now) {
        if (pseudo_terminal_) {
            client_.ReceivedBlock(bytes, now);
            return;
        }
        constexpr std::uint8_t kMarkFirst = 0xFF;
        std::vector<TtyInput>& inputs = decoded_;
        while (!bytes.empty()) {
            if (decoder_.plain()) {
                const auto mark = std::find(bytes.begin(), bytes.end(), kMarkFirst);
                const auto run = static_cast<std::size_t>(mark - bytes.begin());
                if (run > 0) client_.ReceivedBlock(bytes.first(run), now);
                bytes = bytes.subspan(run);
                if (bytes.empty()) return;
            }
            inputs.clear();
            decoder_.Feed(bytes.first(1), inputs);
            bytes = bytes.subspan(1);
            for (const TtyInput& input : inputs) {
                if (input.kind == TtyInput::Kind::Break) {
                    client_.BreakReceived(now);
                } else {
                    client_.Received(input.byte, input.error ? ErrorOfMarked() : 0, now);
                }
            }
        }
    }

    // Writes what is pending; true once it has all gone to the driver.
    bool WritePending() {
        while (pending_sent_ < pending_.size()) {
            const ssize_t n =
                write(fd_, pending_.data() + pending_sent_, pending_.size() - pending_sent_);
            if (n > 0) {
                pending_sent_ += static_cast<std::size_t>(n);
                driver_may_hold_ = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            HungUp(n == 0 ? "it takes no more output" : Errno());
            return false;
        }
        pending_.clear();
        pending_sent_ = 0;
        return true;
    }

    // Moves characters from the channel to the driver for as long as the
    // driver takes them, a flow character first.
    void Pump() {
        if (gone_ || pumping_) return;
        pumping_ = true;
        SendFlowCharacter();
        while (WritePending()) {
            pending_.resize(kWriteChunkBytes);
            pending_.resize(client_.NextTransmitBlock(pending_));
            if (pending_.empty()) break;
        }
        pumping_ = false;
        Wish();
        ArmLook();
    }

    // An XON or XOFF goes out ahead of whatever is queued: through the
    // kernel when they are its start and stop characters (its way past
    // everything, a stopped output included), else ahead of the chunk the
    // driver has not taken yet.
    void SendFlowCharacter() {
        const std::optional<std::uint8_t> flow = client_.NextFlowCharacter();
        if (!flow) return;
        termios settings{};
        if (tcgetattr(fd_, &settings) == 0) {
            if (*flow == settings.c_cc[VSTOP] && SendStartStop(TCIOFF)) return;
            if (*flow == settings.c_cc[VSTART] && SendStartStop(TCION)) return;
        }
        pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(pending_sent_), *flow);
    }

    // A pty's kernel drops the start or stop character while its output is
    // stopped by TCOOFF, and says nothing: the stop is lifted around it. A
    // pty holds no output of its own that could slip out meanwhile; a
    // serial driver sends the character past the stop.
    bool SendStartStop(int action) {
        const bool lift = pseudo_terminal_ && output_stopped_;
        if (lift && tcflow(fd_, TCOON) != 0) return false;
        const bool sent = tcflow(fd_, action) == 0;
        driver_may_hold_ |= sent;
        if (lift) tcflow(fd_, TCOOFF);
        return sent;
    }

    void HungUp(const std::string& reason) {
        if (gone_) return;
        gone_ = true;
        // Out of the wait: a tty that hung up would be ready for good.
        loop_.Remove(fd_);
        poll_timer_.Cancel();
        Log("%s (port %u) stopped answering: %s", path_.c_str(), static_cast<unsigned>(port_),
            reason.c_str());
    }

    std::string path_;
    std::uint16_t port_ = 0;
    DeviceClient& client_;
    EventLoop& loop_;
    Timer poll_timer_;
    int fd_ = -1;
    std::optional<TtyLock> lock_;
    std::vector<std::uint8_t> saved_;
    bool modem_ = false;            // the driver has modem lines
    bool counters_ = false;         // the driver keeps TIOCGICOUNT counters
    bool pseudo_terminal_ = false;  // read without PARMRK: nothing to mark
    // Written to since the driver was last found holding no output.
    mutable bool driver_may_hold_ = true;
    serial_icounter_struct last_counts_{};
    LineSettings held_;
    ModemOutputs outputs_{.dtr = true, .rts = true};  // Linux raises both on open
    ModemInputs inputs_;
    bool loopback_ = false;
    TtyInputDecoder decoder_;
    std::vector<TtyInput> decoded_;      // what the decoder gave of one mark
    std::vector<std::uint8_t> pending_;  // taken from the channel, not yet written
    std::size_t pending_sent_ = 0;
    bool pumping_ = false;
    bool output_stopped_ = false;  // by HoldTransmit (TCOOFF)
    bool gone_ = false;
    TimePoint next_poll_{};
};

}  // namespace

std::unique_ptr<ChannelDevice> MakeTtyDevice(const std::string& path, std::uint16_t port,
                                             DeviceClient& client, EventLoop& loop) {
    return std::make_unique<TtyDevice>(path, port, client, loop);
}

}  // namespace portbios
