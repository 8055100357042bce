// portbiosd: the resident port BIOS. It owns the adapter and serves
// interrupt 0x14 to the programs over a Unix-domain socket, keeping the
// adapter's state for as long as it runs.
//
// One daemon per socket: the lock file PATH.lock, held with flock for the
// daemon's life, names its pid. A daemon that finds the lock taken leaves
// quietly with status 0, since the one holding it serves that socket. A
// socket file left behind by a daemon that was killed never blocks a start:
// whoever holds the lock owns the path.
//
// The adapter comes from the configuration (files and options, taken in
// order), checked whole before the daemon forks: a fault in it ends the
// start with one line naming where it is, and status 2. A bound device
// that cannot be had, or a trace that cannot be opened, ends it with
// status 1.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portbios/adapter/adapter.h"
#include "portbios/config/adapter_config.h"
#include "portbios/config/command_line.h"
#include "portbios/daemon/server.h"
#include "portbios/trace/trace.h"
#include "portbios/wire/frame_io.h"
#include "portbios/wire/socket_path.h"
#include "portbios/wire/unix_address.h"

namespace {

using portbios::ConfigStep;
using portbios::ConfigStepKind;
using portbios::UniqueFd;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kListenBacklog = 128;

// What the detached daemon tells the process that started it.
constexpr char kNoticeReady = 'R';
constexpr char kNoticeAlreadyServed = 'A';

struct Options {
    bool foreground = false;
    std::string socket_path;
    std::string trace_path;
    std::vector<ConfigStep> config;  // in the order given
    bool help = false;
};

// One row per option; an option that takes a value gets it as `value`.
struct OptionRow {
    std::string_view name;
    bool takes_value = false;
    std::function<void(Options&, const std::string& value)> apply;
};

// A row that adds a configuration step.
OptionRow ConfigOption(std::string_view name, ConfigStepKind kind, std::string key = {}) {
    return {
        name, true, [name, kind, key](Options& o, const std::string& v) {
            o.config.push_back({.kind = kind, .option = std::string(name), .key = key, .value = v});
        }};
}

const OptionRow kOptionTable[] = {
    {"--foreground", false, [](Options& o, const std::string&) { o.foreground = true; }},
    {"--socket", true, [](Options& o, const std::string& v) { o.socket_path = v; }},
    ConfigOption("--config", ConfigStepKind::File),
    ConfigOption("--board", ConfigStepKind::Board),
    ConfigOption("--channel", ConfigStepKind::Channel),
    ConfigOption("--cable", ConfigStepKind::Adapter, "cable"),
    ConfigOption("--loopback", ConfigStepKind::Adapter, "loopback"),
    ConfigOption("--bind", ConfigStepKind::Adapter, "bind"),
    {"--trace", true, [](Options& o, const std::string& v) { o.trace_path = v; }},
    {"--help", false, [](Options& o, const std::string&) { o.help = true; }},
};

constexpr const char* kUsage =
    "Usage: portbiosd [OPTION]...\n"
    "The resident port BIOS: serves interrupt 0x14 to the programs over a\n"
    "Unix-domain socket and keeps the adapter's state while it runs.\n"
    "\n"
    "  --foreground      stay attached (default: detach once listening)\n"
    "  --socket PATH     listen on PATH (default: $PORTBIOS_SOCKET, else\n"
    "                    $XDG_RUNTIME_DIR/portbiosd.sock, else\n"
    "                    /tmp/portbios-<uid>/portbiosd.sock)\n"
    "  --trace FILE      append one JSON line per call and per line event to\n"
    "                    FILE (see the README for reading it with jq)\n"
    "  --help            show this text\n"
    "\n"
    "The adapter (default: two boards of 8 channels, ports 0-7 cabled in pairs,\n"
    "8-15 with loopback plugs), in the order given, options and files alike:\n"
    "  --config FILE     the settings of FILE (lines of key = value, sections\n"
    "                    [adapter], [board], [channel]; '#' starts a comment)\n"
    "  --board LIST      one more board: type=N,irq=N,window=SEG,io_port=N,\n"
    "                    channels=N,first_port=N (channels required; the first\n"
    "                    board named replaces the default boards and wiring)\n"
    "  --channel LIST    defaults of every channel: receive_buffer, transmit_buffer,\n"
    "                    transmit_low, receive_low, receive_high, rate, data_bits,\n"
    "                    parity (none|odd|even), stop_bits, dtr, rts (on|off),\n"
    "                    software_flow (none|transmit|receive|both), hardware_flow\n"
    "                    (none, or some of dtr, rts, cts, dsr, dcd joined by '+'),\n"
    "                    xon, xoff, receive_timeout_ms; e.g. rate=19200,parity=even\n"
    "  --cable A,B       a null-modem cable between ports A and B (the first\n"
    "                    cable or plug named replaces the default wiring; none:\n"
    "                    no wiring)\n"
    "  --loopback PORTS  loopback plugs on PORTS, e.g. 8-15 or 3,5 (or none)\n"
    "  --bind N=TARGET   port N carried by a tty (a device path) or by a device\n"
    "                    server (rfc2217://host:port) instead of the simulated line\n"
    "Numbers are decimal or 0x hex. A fault in the configuration is reported\n"
    "with its file and line (or option), and portbiosd exits with status 2.\n";

// Takes "--name value" and "--name=value". Prints the problem and gives
// nullopt on a bad command line.
std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        std::string_view name = word.substr(0, word.find('='));
        const OptionRow* option = nullptr;
        for (const OptionRow& row : kOptionTable) {
            if (row.name == name) option = &row;
        }
        if (option == nullptr) {
            std::fprintf(stderr, "portbiosd: unknown option '%s'\nTry 'portbiosd --help'.\n",
                         argv[i]);
            return std::nullopt;
        }
        std::string value;
        if (name.size() < word.size()) {
            if (!option->takes_value) {
                std::fprintf(stderr, "portbiosd: option '%.*s' takes no value\n",
                             static_cast<int>(name.size()), name.data());
                return std::nullopt;
            }
            value = std::string(word.substr(name.size() + 1));
        } else if (option->takes_value && i + 1 < argc) {
            value = argv[++i];
        }
        if (option->takes_value && value.empty()) {
            std::fprintf(stderr, "portbiosd: option '%.*s' needs a value\n",
                         static_cast<int>(name.size()), name.data());
            return std::nullopt;
        }
        option->apply(options, value);
    }
    return options;
}

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
    g_stop = 1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class LockOutcome { Taken, HeldByAnother, Failed };

// Takes the lock file and writes our pid into it. A lock file removed by a
// daemon that was ending while we opened it is not ours to hold: then the
// lock is taken again on the file now at the path.
LockOutcome TakeLock(const std::string& lock_path, UniqueFd& lock) {
    constexpr int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd fd(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) {
            std::fprintf(stderr, "portbiosd: cannot open the lock file %s: %s\n", lock_path.c_str(),
                         std::strerror(errno));
            return LockOutcome::Failed;
        }
        while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return LockOutcome::HeldByAnother;
            std::fprintf(stderr, "portbiosd: cannot lock %s: %s\n", lock_path.c_str(),
                         std::strerror(errno));
            return LockOutcome::Failed;
        }
        struct stat held {};
        struct stat at_path {};
        if (fstat(fd.get(), &held) != 0 || stat(lock_path.c_str(), &at_path) != 0 ||
            !SameFile(held, at_path)) {
            continue;
        }
        std::string pid_text = std::to_string(getpid()) + "\n";
        if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), pid_text.data(), pid_text.size(), 0) !=
                                               static_cast<ssize_t>(pid_text.size())) {
            std::fprintf(stderr, "portbiosd: cannot write the lock file %s: %s\n",
                         lock_path.c_str(), std::strerror(errno));
            return LockOutcome::Failed;
        }
        lock = std::move(fd);
        return LockOutcome::Taken;
    }
    std::fprintf(stderr, "portbiosd: the lock file %s keeps changing\n", lock_path.c_str());
    return LockOutcome::Failed;
}

// Binds a fresh socket at `path`, replacing a socket left there by a daemon
// that was killed; only the holder of the lock calls this. The socket is the user's alone (0600).
UniqueFd Listen(const std::string& path) {
    const std::optional<sockaddr_un> address = portbios::wire::UnixAddress(path);
    if (!address) {
        std::fprintf(stderr, "portbiosd: the socket path %s is too long (at most %zu bytes)\n",
                     path.c_str(), portbios::wire::kMaxUnixPathBytes);
        return {};
    }
    // Only a socket is ours to replace: a mistyped path must not cost a file.
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
        std::fprintf(stderr, "portbiosd: refusing to replace %s: it is not a socket\n",
                     path.c_str());
        return {};
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "portbiosd: cannot remove the old %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return {};
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        std::fprintf(stderr, "portbiosd: cannot create a socket: %s\n", std::strerror(errno));
        return {};
    }
    mode_t old_mask = umask(0177);
    int bound = bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    int bind_error = errno;
    umask(old_mask);
    if (bound != 0) {
        std::fprintf(stderr, "portbiosd: cannot bind %s: %s\n", path.c_str(),
                     std::strerror(bind_error));
        return {};
    }
    if (listen(fd.get(), kListenBacklog) != 0) {
        std::fprintf(stderr, "portbiosd: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return {};
    }
    return fd;
}

// Removes `path` only while it is still the file we made.
void RemoveIfOurs(const std::string& path, const struct stat& ours) {
    struct stat now {};
    if (lstat(path.c_str(), &now) == 0 && SameFile(now, ours)) unlink(path.c_str());
}

void DetachStdio() {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
    if (null > STDERR_FILENO) close(null);
}

void Notify(int notify_fd, char notice) {
    if (notify_fd < 0) return;
    [[maybe_unused]] ssize_t ignored = write(notify_fd, &notice, 1);
    close(notify_fd);
}

// The daemon proper, on the adapter `config` describes, writing `trace`
// when it is not null. `notify_fd`, when not -1, is the pipe to the process
// that started a detached daemon.
int Serve(const std::string& socket_path, const portbios::AdapterConfig& config,
          portbios::Trace* trace, int notify_fd) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigset_t wait_mask;
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::string lock_path = portbios::LockPathFor(socket_path);
    UniqueFd lock;
    switch (TakeLock(lock_path, lock)) {
        case LockOutcome::Taken:
            break;
        case LockOutcome::HeldByAnother:
            Notify(notify_fd, kNoticeAlreadyServed);
            return kExitOk;
        case LockOutcome::Failed:
            return kExitFailure;
    }
    struct stat lock_file {};
    fstat(lock.get(), &lock_file);

    // Bound devices are opened only by the daemon that holds the lock: the
    // one that serves the socket already has them.
    std::unique_ptr<portbios::Adapter> adapter;
    try {
        adapter = std::make_unique<portbios::Adapter>(config);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "portbiosd: %s\n", error.what());
        RemoveIfOurs(lock_path, lock_file);
        return kExitFailure;
    }
    UniqueFd listener = Listen(socket_path);
    struct stat socket_file {};
    if (!listener.valid() || lstat(socket_path.c_str(), &socket_file) != 0) {
        RemoveIfOurs(lock_path, lock_file);
        return kExitFailure;
    }

    std::fprintf(stderr, "portbiosd: ready on %s\n", socket_path.c_str());
    if (notify_fd >= 0) {
        DetachStdio();
        Notify(notify_fd, kNoticeReady);
    }

    portbios::Server server(*adapter, listener.get());
    if (trace != nullptr) {
        trace->Session("start", getpid(), socket_path);
        adapter->SetEventLog(trace);
        server.SetTrace(trace);
    }
    server.Run(g_stop, wait_mask);
    if (trace != nullptr) trace->Session("stop", getpid(), socket_path);

    RemoveIfOurs(socket_path, socket_file);
    RemoveIfOurs(lock_path, lock_file);
    return kExitOk;
}

// Forks the daemon into a session of its own; this process waits until the
// daemon listens (or finds the socket served already) and ends with the
// matching status.
int ServeDetached(std::string socket_path, const portbios::AdapterConfig& config,
                  portbios::Trace* trace) {
    // The daemon leaves the starting directory, so that it pins no file
    // system; a relative path still means what it meant here.
    if (socket_path.front() != '/') {
        std::string here(4096, '\0');
        if (getcwd(here.data(), here.size()) == nullptr) {
            std::fprintf(stderr, "portbiosd: cannot tell the current directory: %s\n",
                         std::strerror(errno));
            return kExitFailure;
        }
        socket_path = std::string(here.c_str()) + "/" + socket_path;
    }
    int pipe_fds[2] = {-1, -1};
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "portbiosd: cannot create a pipe: %s\n", std::strerror(errno));
        return kExitFailure;
    }
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "portbiosd: cannot fork: %s\n", std::strerror(errno));
        return kExitFailure;
    }
    if (child == 0) {
        close(pipe_fds[0]);
        setsid();
        if (chdir("/") != 0) return kExitFailure;
        return Serve(socket_path, config, trace, pipe_fds[1]);
    }
    close(pipe_fds[1]);
    char notice = 0;
    ssize_t count = 0;
    do {
        count = read(pipe_fds[0], &notice, 1);
    } while (count < 0 && errno == EINTR);
    close(pipe_fds[0]);
    // No word from the daemon: it ended on an error it has reported.
    return count == 1 ? kExitOk : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) return kExitUsage;
    if (options->help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    const portbios::BuiltConfig built =
        portbios::BuildAdapterConfig(options->config, portbios::ReadConfigFile);
    if (!built.config) {
        std::fprintf(stderr, "portbiosd: %s\n", built.error.c_str());
        return kExitUsage;
    }
    // Opened here, before the daemon leaves this directory, so that a
    // relative path means what it meant to the user.
    std::unique_ptr<portbios::Trace> trace;
    if (!options->trace_path.empty()) {
        std::string error;
        trace = portbios::Trace::Open(options->trace_path, error);
        if (!trace) {
            std::fprintf(stderr, "portbiosd: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    std::string socket_path = options->socket_path;
    if (socket_path.empty()) {
        portbios::SocketPath resolved = portbios::ResolveSocketPath();
        if (!resolved.ok()) {
            std::fprintf(stderr, "portbiosd: %s\n", resolved.error.c_str());
            return kExitFailure;
        }
        socket_path = resolved.path;
    }
    return options->foreground ? Serve(socket_path, *built.config, trace.get(), -1)
                               : ServeDetached(socket_path, *built.config, trace.get());
}
