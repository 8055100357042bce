#include "portbios/serve/pty_port.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "portbios/termios/termios2.h"
#include "portbios/termios/termios_codec.h"

namespace portbios::serve {
namespace {

// 9600 baud with 8 data bits, no parity and one stop bit reads "9600 8N1".
std::string Describe(const LineSettings& settings) {
    const char parity = settings.parity == Parity::None  ? 'N'
                        : settings.parity == Parity::Odd ? 'O'
                                                         : 'E';
    return std::to_string(settings.rate_baud()) + " " + std::to_string(settings.data_bits) +
           parity + (settings.stop_bits == StopBits::Two ? "2" : "1");
}

bool IsAdapterRate(std::uint32_t rate_baud) {
    return std::find(kRatesBaud.begin(), kRatesBaud.end(), rate_baud) != kRatesBaud.end();
}

// Where the symbolic link at `path` points; none when it cannot be read.
std::optional<std::string> LinkTarget(const std::string& path) {
    std::array<char, 4096> target{};
    const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0) return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(length));
}

// A link this daemon would have made: one to a pty's slave, /dev/pts/N.
bool NamesAPtySlave(std::string_view target) {
    constexpr std::string_view kSlaves = "/dev/pts/";
    if (!target.starts_with(kSlaves) || target.size() == kSlaves.size()) return false;
    const std::string_view number = target.substr(kSlaves.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What is at a path, in words, for a message: "a regular file".
std::string KindOf(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return "a regular file";
    if (S_ISDIR(status.st_mode)) return "a folder";
    if (S_ISCHR(status.st_mode)) return "a character device";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    return "a file";
}

// Makes `link` name `slave`. Only a stale link of a daemon is replaced: a
// link to a pty's slave that has gone, which it does once no process holds
// the pty's master. Anything else at the path (a file, a folder, a link of
// the user's own, a link to a pty still in use) stays, and the start fails
// saying what is there.
void MakeLink(const std::string& link, const std::string& slave) {
    const auto refuse = [&link](const std::string& there) {
        throw std::runtime_error(link + ": cannot make the link: " + there + " is there");
    };
    struct stat status {};
    if (lstat(link.c_str(), &status) == 0) {
        if (!S_ISLNK(status.st_mode)) refuse(KindOf(status));
        const std::optional<std::string> target = LinkTarget(link);
        if (!target) refuse("a symbolic link");
        if (!NamesAPtySlave(*target)) refuse("a symbolic link to " + *target);
        struct stat slave_status {};
        if (stat(target->c_str(), &slave_status) == 0 || errno != ENOENT) {
            refuse("a symbolic link to " + *target + ", a pty still in use,");
        }
        // Removed, then made anew: whatever is put there in between makes
        // symlink fail, never replaced.
        if (unlink(link.c_str()) != 0 && errno != ENOENT) {
            throw std::runtime_error(link +
                                     ": cannot remove the stale link: " + std::strerror(errno));
        }
    }
    if (symlink(slave.c_str(), link.c_str()) != 0) {
        throw std::runtime_error(link + ": cannot make the link: " + std::strerror(errno));
    }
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
    // 76800 has no B constant: it is set by its number.
    const bool speed = PutSpeed(mode, settings.rate_baud());
    if (tcsetattr(slave_.get(), TCSANOW, &mode) != 0) fail("cannot set it up");
    if (!speed && !SetTtyRate(slave_.get(), settings.rate_baud())) fail("cannot set its rate");
    // Watched from before the link is made, so that no program's open is
    // missed; the daemon's own open came before.
    opens_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!opens_.valid()) fail("cannot watch it");
    if (inotify_add_watch(opens_.get(), slave_path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        fail("cannot watch " + slave_path_);
    }
    MakeLink(link_, slave_path_);
    hardware_flow_ = (mode.c_cflag & CRTSCTS) != 0;
    loop_.Add(master_.get(), {.read = true, .write = false},
              [this](IoReady, TimePoint now) { OnMasterReady(now); });
    loop_.Add(opens_.get(), {.read = true, .write = false},
              [this](IoReady, TimePoint now) { OnOpensAndCloses(now); });
    look_.At(loop_.now());
}

PtyPort::~PtyPort() {
    loop_.Remove(master_.get());
    loop_.Remove(opens_.get());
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
    // The rate by its number, as termios2 holds it: 76800 has no B
    // constant. A rate the adapter has not is no change: the far end keeps
    // its own, and the program is told once why.
    const std::uint32_t asked_baud =
        TtyRate(slave_.get()).value_or(RateOf(cfgetospeed(&mode)).value_or(0));
    const bool known = IsAdapterRate(asked_baud);
    if (!known && asked_baud != refused_baud_) {
        refused_baud_ = asked_baud;
        Tell(LineEventKind::ClientSettings, now,
             "rate " + std::to_string(asked_baud) + " refused: the adapter has no such rate");
    }
    if (known) refused_baud_ = 0;
    const LineSettings settings = SettingsOf(mode, known ? asked_baud : settings_.rate_baud());
    if (settings == settings_) return;
    SetFarSettings(settings);
    Tell(LineEventKind::ClientSettings, now, Describe(settings));
}

void PtyPort::OnOpensAndCloses(TimePoint now) {
    const std::uint32_t before = holders_;
    // Each event is a header and a name; a watch on a file has no name.
    alignas(inotify_event) std::array<char, 4096> events{};
    for (;;) {
        const ssize_t got = read(opens_.get(), events.data(), events.size());
        if (got <= 0) break;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            inotify_event event{};
            std::memcpy(&event, events.data() + at, sizeof event);
            if ((event.mask & IN_OPEN) != 0) ++holders_;
            if ((event.mask & IN_CLOSE) != 0 && holders_ > 0) --holders_;
            at += sizeof(inotify_event) + event.len;
        }
    }
    if (before == 0 && holders_ > 0) {
        held_since_ = std::chrono::system_clock::now();
        SetFarOutputs({.dtr = true, .rts = true});
        Tell(LineEventKind::ClientConnected, now, "held open by a program");
    } else if (before > 0 && holders_ == 0) {
        SetFarOutputs({});
        Tell(LineEventKind::ClientDisconnected, now, "no program holds it open");
    }
}

std::optional<ServedClient> PtyPort::Client() const {
    if (holders_ == 0) return std::nullopt;
    std::string who = "held open";
    if (holders_ > 1) who.append(" ").append(std::to_string(holders_)).append(" times");
    return ServedClient{.who = std::move(who), .since = held_since_, .line = settings_};
}

void PtyPort::Received(std::uint8_t byte, std::uint8_t /*errors*/, TimePoint at) {
    const bool room = to_program_.size() < kMaxToProgramBytes;
    if (room) to_program_.push_back(byte);
    Delivered(room ? 1 : 0, room ? 0 : 1, at, "toward the program");
    if (to_program_.size() == 1) Sync();
}

}  // namespace portbios::serve
