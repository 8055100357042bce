// portbios-monitor: a live view of the adapter the running daemon serves.
// It attaches to the daemon's socket (it starts none) and shows every port
// as a row of lamps, settings, buffers and errors, and a port's traffic; or,
// with --plain or when its output is no terminal, one line per event and
// block of traffic for logs.
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "monitor/connection.h"
#include "monitor/curses_view.h"
#include "monitor/options.h"
#include "monitor/plain.h"
#include "portbios/base/exit_status.h"
#include "portbios/wire/socket_path.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) {
    g_stop = 1;
}

// The daemon absent or refusing at the start.
int Complain(const std::string& problem) {
    std::fprintf(stderr, "portbios-monitor: %s\n", problem.c_str());
    return portbios::kExitFailure;
}

int RunPlain(portbios::monitor::FeedLink& link, glyphs::Charset charset) {
    using Clock = std::chrono::steady_clock;
    std::vector<portbios::feed::Message> messages;
    for (bool first = true; !g_stop; first = false) {
        int timeout_ms = -1;
        if (link.waiting()) {
            timeout_ms = static_cast<int>(std::max<long long>(
                0,
                std::chrono::duration_cast<std::chrono::milliseconds>(link.NextTry() - Clock::now())
                    .count()));
        }
        pollfd entry{link.fd(), POLLIN, 0};
        if (!first && poll(&entry, 1, timeout_ms) < 0) {
            if (errno == EINTR) continue;
            return Complain(std::string("cannot wait for the daemon: ") + std::strerror(errno));
        }
        messages.clear();
        if (link.waiting()) {
            if (!link.TryAgain(messages, Clock::now())) continue;
            std::fprintf(stderr, "portbios-monitor: a daemon serves the socket again\n");
        } else if (link.ReadAvailable(messages, Clock::now()) ==
                   portbios::monitor::FeedLink::Read::Gone) {
            std::fprintf(stderr, "portbios-monitor: %s: daemon gone, waiting\n",
                         link.why().c_str());
        }
        for (const portbios::feed::Message& message : messages) {
            if (auto line = portbios::monitor::PlainLine(message, charset)) {
                std::fputs(line->c_str(), stdout);
                std::fputc('\n', stdout);
            }
        }
        std::fflush(stdout);
    }
    return portbios::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_ALL, "");
    std::string error;
    const auto options =
        portbios::monitor::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        Complain(error);
        std::fputs(portbios::monitor::kUsage, stderr);
        return portbios::kExitUsage;
    }
    if (options->help) {
        std::fputs(portbios::monitor::kUsage, stdout);
        return portbios::kExitOk;
    }
    std::string socket_path = options->socket_path;
    if (socket_path.empty()) {
        const portbios::SocketPath resolved = portbios::ResolveSocketPath();
        if (!resolved.ok()) return Complain(resolved.error);
        socket_path = resolved.path;
    }
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);

    auto connection = portbios::monitor::FeedConnection::Open(socket_path, options->ports, error);
    if (!connection) return Complain(error);
    portbios::monitor::FeedLink link(socket_path, options->ports, std::move(*connection));
    const bool utf8 = !options->ascii && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const glyphs::Charset charset = utf8 ? glyphs::Charset::kUtf8 : glyphs::Charset::kAscii;
    // Curses on a file or a pipe would be escapes in it: the plain lines are
    // the view there.
    if (options->plain || isatty(STDOUT_FILENO) == 0) return RunPlain(link, charset);
    return portbios::monitor::RunFullScreen(
        link, charset, portbios::monitor::WantsColour(options->colour, std::getenv("NO_COLOR")));
}

// The flag the view's loop watches too.
namespace portbios::monitor {
bool StopRequested() {
    return g_stop != 0;
}
}  // namespace portbios::monitor
