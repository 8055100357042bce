#include "portbios/serve/pty_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "portbios/termios/termios_codec.h"

namespace portbios::serve {
namespace {

std::string Describe(const LineSettings& settings) {
    const char parity = settings.parity == Parity::None  ? 'N'
                        : settings.parity == Parity::Odd ? 'O'
                                                         : 'E';
    return std::to_string(settings.rate_baud()) + " " + std::to_string(settings.data_bits) +
           parity + (settings.stop_bits == StopBits::Two ? "2" : "1");
}

}  // namespace

PtyPort::PtyPort(const std::string& link, std::uint16_t port, const LineSettings& settings,
                 const LineEventSink& events, EventLoop& loop)
    : FarEnd(port, settings, events),
      loop_(loop),
      look_(loop, [this](TimePoint now) { LookAtTermios(now); }),
      link_(link) {
    auto fail = [&link](const std::string& what) {
        throw std::runtime_error(link + ": " + what + ": " + std::strerror(errno));
    };
    if (link_.empty()) throw std::runtime_error("pty: no path for the link");
    master_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_.valid()) fail("cannot make a pseudo-terminal");
    if (grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) fail("cannot unlock it");
    std::array<char, 128> name{};
    if (ptsname_r(master_.get(), name.data(), name.size()) != 0) fail("cannot name it");
    slave_path_ = name.data();
    slave_ = UniqueFd(open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave_.valid()) fail("cannot open " + slave_path_);
    termios mode{};
    if (tcgetattr(slave_.get(), &mode) != 0) fail("cannot read its settings");
    cfmakeraw(&mode);
    mode.c_cflag |= CLOCAL | CREAD;
    PutCharacterFormat(mode, settings);
    // 76800 has no termios speed: such a pty says 9600 until a program sets
    // one.
    if (!PutSpeed(mode, settings.rate_baud())) PutSpeed(mode, 9600);
    if (tcsetattr(slave_.get(), TCSANOW, &mode) != 0) fail("cannot set it up");
    // A link left by a daemon that did not end well is taken over; anything
    // else at the path stays.
    struct stat status {};
    if (lstat(link_.c_str(), &status) == 0) {
        if (!S_ISLNK(status.st_mode)) {
            errno = EEXIST;
            fail("cannot make the link");
        }
        unlink(link_.c_str());
    }
    if (symlink(slave_path_.c_str(), link_.c_str()) != 0) fail("cannot make the link");
    // Someone is always at the far end of a pty: its DTR and RTS are up.
    outputs_ = {.dtr = true, .rts = true};
    hardware_flow_ = (mode.c_cflag & CRTSCTS) != 0;
    loop_.Add(master_.get(), {.read = true, .write = false},
              [this](IoReady, TimePoint now) { OnMasterReady(now); });
    look_.At(loop_.now());
}

PtyPort::~PtyPort() {
    loop_.Remove(master_.get());
    std::array<char, 128> target{};
    const ssize_t length = readlink(link_.c_str(), target.data(), target.size() - 1);
    if (length > 0 && std::string(target.data(), static_cast<std::size_t>(length)) == slave_path_) {
        unlink(link_.c_str());
    }
}

void PtyPort::Sync() {
    loop_.Change(master_.get(), {.read = ToLineRoom() > 0, .write = !to_program_.empty()});
}

void PtyPort::OnMasterReady(TimePoint now) {
    LookAtTermios(now);
    while (!to_program_.empty()) {
        const ssize_t sent = write(master_.get(), to_program_.data(), to_program_.size());
        if (sent < 0) {
            if (errno == EINTR) continue;
            break;  // full (EAGAIN), or no reader: it waits
        }
        to_program_.erase(to_program_.begin(), to_program_.begin() + sent);
    }
    std::array<std::uint8_t, kMaxToLineBytes> chunk{};
    const std::size_t room = ToLineRoom();
    if (room > 0) {
        const ssize_t got = read(master_.get(), chunk.data(), room);
        if (got > 0) {
            ToLine(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
        }
    }
    Sync();
}

void PtyPort::LookAtTermios(TimePoint now) {
    look_.At(now + kTermiosLook);
    termios mode{};
    if (tcgetattr(slave_.get(), &mode) != 0) return;
    hardware_flow_ = (mode.c_cflag & CRTSCTS) != 0;
    // A speed the port has not is no change: the far end keeps its rate.
    const LineSettings settings =
        SettingsOf(mode, RateOf(cfgetospeed(&mode)).value_or(settings_.rate_baud()));
    if (settings == settings_) return;
    SetFarSettings(settings);
    Tell(LineEventKind::ClientSettings, now, Describe(settings));
}

void PtyPort::Received(std::uint8_t byte, std::uint8_t /*errors*/, TimePoint at) {
    const bool room = to_program_.size() < kMaxToProgramBytes;
    if (room) to_program_.push_back(byte);
    Delivered(room ? 1 : 0, room ? 0 : 1, at, "toward the program");
    if (to_program_.size() == 1) Sync();
}

}  // namespace portbios::serve
