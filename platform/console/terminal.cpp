#include "platform/console/terminal.h"

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace dos::console::terminal {
namespace {

// Written once before the handlers are installed, then only read.
struct termios g_saved_settings {};
int g_terminal_fd = -1;
volatile sig_atomic_t g_settings_saved = 0;
// The key mode, to be set again after the program was stopped and continued
// (a shell, or the user, may have reset the terminal meanwhile).
struct termios g_key_settings {};
volatile sig_atomic_t g_key_mode = 0;
// The terminal that standard output writes to, whose line is ended on the
// way out while the output stands in the middle of it; -1: none.
volatile sig_atomic_t g_output_fd = -1;
volatile sig_atomic_t g_output_mid_line = 0;
volatile sig_atomic_t g_handlers_installed = 0;

// The signals that end a program by default, after which the terminal is put back.
constexpr std::array kEndingSignals = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
                                       SIGABRT, SIGSEGV, SIGBUS, SIGFPE,  SIGILL};

// Written while the key mode holds, so that the line discipline writes the
// line end as it writes the program's own.
void EndOutputLine() {
    if (g_output_fd < 0 || g_output_mid_line == 0) return;
    g_output_mid_line = 0;
    const int saved_errno = errno;
    while (write(g_output_fd, "\n", 1) < 0 && errno == EINTR) {
    }
    errno = saved_errno;
}

void RestoreAtExit() {
    EndOutputLine();
    RestoreSettings();
}

// The disposition was reset on entry (SA_RESETHAND) and the signal is blocked
// while the handler runs: raised again, it takes its default course as soon
// as the handler returns (a fault too, before its instruction runs again).
void RestoreAndEnd(int signal_number) {
    EndOutputLine();
    RestoreSettings();
    raise(signal_number);
}

// Where the signal is taken by someone else (a sanitizer) or ignored, it stays so.
void InstallWhereDefault(int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = RestoreAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
}

// Continued after a stop: key mode again, while the program owns the
// terminal (in the background, setting it would only stop it again).
void KeyModeAgain(int) {
    const int saved_errno = errno;
    if (g_key_mode != 0 && tcgetpgrp(g_terminal_fd) == getpgrp()) {
        tcsetattr(g_terminal_fd, TCSANOW, &g_key_settings);
    }
    errno = saved_errno;
}

void InstallRestoreHandlers() {
    if (g_handlers_installed != 0) return;
    g_handlers_installed = 1;
    std::atexit(RestoreAtExit);
    for (int signal_number : kEndingSignals) InstallWhereDefault(signal_number);
    struct sigaction action {};
    action.sa_handler = KeyModeAgain;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &action, nullptr);
}

bool NamesUtf8(std::string_view name) {
    for (std::string_view spelling : {"utf-8", "utf8"}) {
        if (name.size() < spelling.size()) continue;
        for (std::size_t at = 0; at + spelling.size() <= name.size(); ++at) {
            if (strncasecmp(name.data() + at, spelling.data(), spelling.size()) == 0) return true;
        }
    }
    return false;
}

}  // namespace

void EndLineOnExit(int fd) {
    if (isatty(fd) == 0) return;
    g_output_fd = fd;
    InstallRestoreHandlers();
}

void OutputMidLine(bool mid_line) {
    g_output_mid_line = mid_line ? 1 : 0;
}

bool EnterKeyMode(int fd) {
    struct termios settings {};
    if (isatty(fd) == 0 || tcgetattr(fd, &settings) != 0) return false;
    if (g_settings_saved == 0) {
        g_saved_settings = settings;
        g_terminal_fd = fd;
        g_settings_saved = 1;
        InstallRestoreHandlers();
    }
    constexpr cc_t kCtrlC = 0x03;
    settings.c_iflag &=
        ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | INPCK | PARMRK);
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    // NOFLSH: the terminal's flush on Ctrl-C would race the end of the line
    // written on the way out, and sometimes throw it away.
    settings.c_lflag |= ISIG | NOFLSH;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_cc[VINTR] = kCtrlC;
    settings.c_cc[VQUIT] = _POSIX_VDISABLE;
    settings.c_cc[VSUSP] = _POSIX_VDISABLE;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    g_key_settings = settings;
    g_key_mode = 1;
    return true;
}

void RestoreSettings() {
    g_key_mode = 0;
    if (g_settings_saved != 0) tcsetattr(g_terminal_fd, TCSANOW, &g_saved_settings);
}

std::optional<ScreenSize> QueryScreenSize(int fd) {
    struct winsize size {};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return std::nullopt;
    }
    return ScreenSize{.columns = size.ws_col, .rows = size.ws_row};
}

Charset LocaleCharset() {
    std::string_view name;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            name = value;
            break;
        }
    }
    if (name.empty() || name == "C" || name == "POSIX") return Charset::kUtf8;

    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        // A locale that is not installed here: go by its name.
        return NamesUtf8(name) ? Charset::kUtf8 : Charset::kAscii;
    }
    const bool utf8 = NamesUtf8(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return utf8 ? Charset::kUtf8 : Charset::kAscii;
}

}  // namespace dos::console::terminal
