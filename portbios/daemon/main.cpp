// portbiosd: the resident port BIOS. It owns the adapter and serves
// interrupt 0x14 to the programs over a Unix-domain socket, keeping the
// adapter's state for as long as it runs.
//
// The adapter comes from the configuration (files and options, taken in
// order), checked whole before the daemon forks: a fault in it ends the
// start with one line naming where it is, and status 2. A bound device
// that cannot be had, or a trace that cannot be opened, ends it with
// status 1. One daemon serves a socket (instance_lock.h); a second one
// started on it asks the first for its options (control.h): the same, it
// leaves with status 0 (in the foreground saying which daemon serves the
// socket); others, it fails with one line naming the first's pid, status 1,
// unless it was started with --replace, which stops the first and serves in
// its place.
//
// `portbiosd status`, `stop` and `reset` are commands to the daemon that
// serves the socket; they end with 0 when it did what was asked, 1 when no
// daemon serves the socket or it refused, and 2 for a bad command line
// (portbios/base/exit_status.h).
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "portbios/adapter/adapter.h"
#include "portbios/base/bounded_writer.h"
#include "portbios/base/exit_status.h"
#include "portbios/base/log.h"
#include "portbios/base/paths.h"
#include "portbios/config/adapter_config.h"
#include "portbios/config/command_line.h"
#include "portbios/daemon/commands.h"
#include "portbios/daemon/control.h"
#include "portbios/daemon/detach.h"
#include "portbios/daemon/instance_lock.h"
#include "portbios/daemon/listener.h"
#include "portbios/daemon/log_file.h"
#include "portbios/daemon/options.h"
#include "portbios/daemon/server.h"
#include "portbios/daemon/signals.h"
#include "portbios/daemon/subscriptions.h"
#include "portbios/daemon/version.h"
#include "portbios/loop/writer_watch.h"
#include "portbios/serve/served_port.h"
#include "portbios/trace/trace.h"
#include "portbios/wire/socket_path.h"
#include "portbios/wire/unix_address.h"

namespace {

using portbios::Adapter;
using portbios::AdapterConfig;
using portbios::kExitFailure;
using portbios::kExitOk;
using portbios::kExitUsage;
using portbios::Trace;
using portbios::daemon::Asked;
using portbios::daemon::AskOutcome;
using portbios::daemon::Detach;
using portbios::daemon::InstanceLock;
using portbios::daemon::Listener;
using portbios::daemon::LockOutcome;
using portbios::daemon::LogFile;
using portbios::daemon::Options;
using portbios::daemon::Starter;

// Says `problem` as the daemon's (log.h) and gives `status`.
int Complain(const std::string& problem, int status) {
    portbios::LogLine(portbios::LogKind::Message, problem);
    return status;
}

// What waits for a reader of standard error at most, and what it gets to
// go when the daemon ends.
constexpr std::size_t kStderrBufferBytes = 64 * 1024;
constexpr int kStderrFinishMs = 1000;

// Where the daemon's messages go: its log file, else standard error. While
// a start is watched (until the daemon is ready) its messages are shown on
// standard error as well, so that who starts it sees why a start failed.
// Standard error is never waited on (bounded_writer.h): a pipe nobody reads
// or a paused terminal costs lines, said with their count once it reads.
struct LogRoute {
    std::unique_ptr<LogFile> file;
    std::unique_ptr<portbios::BoundedWriter> stderr_out;
    // In the service loop's wait while lines wait for standard error.
    std::unique_ptr<portbios::WriterWatch> stderr_watch;
    bool watched = true;
    // Standard error is the log (--log -): a detached daemon keeps it.
    bool keep_stderr = false;
    // A daemon a program started holds its log's lines until it has
    // answered its first request (Settle), so that writing them, and opening
    // its own file, costs the program's first call nothing.
    struct HeldLine {
        timeval said_at{};
        std::string text;
    };
    bool holding = false;
    bool open_default = false;
    std::vector<HeldLine> held;

    ~LogRoute() {
        if (stderr_out) stderr_out->Finish(kStderrFinishMs);
    }

    // Writes to standard error as it stands now (after the daemon detached,
    // /dev/null, unless it is the log).
    void FollowStderr() {
        std::string ignored;
        portbios::UniqueFd fd = portbios::OwnWriterOnto(STDERR_FILENO, ignored);
        if (stderr_out) {
            stderr_out->Take(std::move(fd));
            stderr_watch->Sync();
            return;
        }
        stderr_out = std::make_unique<portbios::BoundedWriter>(
            std::move(fd), kStderrBufferBytes, [](std::uint64_t dropped) {
                return "portbiosd: dropped " + std::to_string(dropped) +
                       " lines that standard error did not take in time";
            });
        stderr_watch = std::make_unique<portbios::WriterWatch>(*stderr_out);
    }

    // From now until Settle, the log file's lines are held, and its
    // default file (`open_default`) is not opened yet.
    void Hold(bool open_default_file) {
        holding = true;
        open_default = open_default_file;
    }

    // The log file opened if it waits to be, and what was held written to
    // it, each line with the time it was said. Once done, a no-op.
    void Settle() {
        if (!holding) return;
        holding = false;
        std::string problem;
        if (open_default) {
            open_default = false;
            if (!OpenDefault(problem)) problem = "warning: " + problem + "; no log is kept";
        }
        if (file) {
            for (const HeldLine& line : held) file->Write(line.text, line.said_at);
        }
        held.clear();
        held.shrink_to_fit();
        if (!problem.empty()) Say(portbios::LogKind::Message, problem);
    }

    // A detached daemon's own file; false, with the problem in `problem`
    // (a warning when there is no folder for it).
    bool OpenDefault(std::string& problem) {
        std::string error;
        const std::string path = LogFile::DefaultPath(error);
        if (path.empty()) {
            problem = "warning: " + error;
            return true;
        }
        file = LogFile::Open(path, error);
        if (!file) problem = error;
        return file != nullptr;
    }

    // Lines that wait for standard error go when `loop` finds it takes
    // more; nullptr: only when the next line comes.
    void WatchIn(portbios::EventLoop* loop) const {
        if (!stderr_watch) return;
        if (loop != nullptr) {
            stderr_watch->Attach(*loop);
        } else {
            stderr_watch->Detach();
        }
    }

    void Say(portbios::LogKind kind, std::string_view text) {
        // Standard error shows notes only when it was asked for as the log.
        const bool message = kind == portbios::LogKind::Message;
        if (holding) {
            held.push_back({.said_at = LogFile::Now(), .text = std::string(text)});
        } else if (file) {
            file->Write(text);
        }
        if (file ? watched && message : message || keep_stderr) {
            stderr_out->Write("portbiosd: " + std::string(text));
            stderr_watch->Sync();
        }
    }
};

LogRoute g_log;

// The log the options or the configuration name, else a detached daemon's
// own file; false, with the problem said, when a log named cannot be had. A
// detached daemon that cannot have its own file logs nowhere, with a
// warning. A daemon a program started (`held`) holds its lines until it has
// answered its first request, and opens its own file only then: a fault
// there can no longer end its start, and is said as a warning.
bool OpenLog(std::string path, bool foreground, bool held) {
    g_log.FollowStderr();
    portbios::SetLogSink(
        [](portbios::LogKind kind, std::string_view text) { g_log.Say(kind, text); });
    g_log.keep_stderr = path == "-";
    if (path == "-" || (path.empty() && foreground)) return true;
    if (held) g_log.Hold(path.empty());
    std::string error;
    if (path.empty()) {
        if (held) return true;
        std::string problem;
        if (g_log.OpenDefault(problem)) {
            if (!problem.empty()) Complain(problem, 0);
            return true;
        }
        Complain(problem, kExitFailure);
        return false;
    }
    g_log.file = LogFile::Open(path, error);
    if (!g_log.file) {
        Complain(error, kExitFailure);
        return false;
    }
    return true;
}

// Bound devices are opened here, so only by the daemon that holds the lock:
// the one that serves the socket already has them.
std::unique_ptr<Adapter> MakeAdapter(const AdapterConfig& config, portbios::EventLoop& loop) {
    try {
        return std::make_unique<Adapter>(config, loop);
    } catch (const std::exception& error) {
        Complain(error.what(), kExitFailure);
        return nullptr;
    }
}

int PrintUsage() {
    std::fputs(portbios::daemon::UsageText(), stdout);
    return kExitOk;
}

int PrintVersion() {
    std::fputs("portbiosd (port BIOS test suite) " PORTBIOS_VERSION "\n", stdout);
    return kExitOk;
}

// What a command to the daemon came to: its text printed, and the status.
int Report(const Asked& asked, const std::string& socket_path) {
    switch (asked.outcome) {
        case AskOutcome::NoDaemon:
            return Complain("no daemon serves " + socket_path, kExitFailure);
        case AskOutcome::Failed:
            return Complain(asked.error, kExitFailure);
        case AskOutcome::Answered:
            break;
    }
    if (!asked.reply.ok) {
        std::string text = asked.reply.text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            Complain(text.substr(start, end - start), kExitFailure);
            start = end + 1;
        }
        return kExitFailure;
    }
    std::fputs(asked.reply.text.c_str(), stdout);
    return kExitOk;
}

int RunCommand(const Options& options, const std::string& socket_path) {
    if (options.command == "stop") {
        Asked asked = portbios::daemon::StopDaemon(socket_path);
        if (asked.outcome == AskOutcome::Answered && asked.reply.ok) {
            std::string pid = asked.reply.text;
            while (!pid.empty() && pid.back() == '\n') pid.pop_back();
            asked.reply.text = "stopped portbiosd (pid " + pid + ") on " + socket_path + "\n";
        }
        return Report(asked, socket_path);
    }
    std::vector<std::string> words = {options.command};
    if (options.json) words.emplace_back("--json");
    if (options.served) words.emplace_back("--served");
    words.insert(words.end(), options.ports.begin(), options.ports.end());
    words.insert(words.end(), options.impairment.begin(), options.impairment.end());
    return Report(portbios::daemon::Ask(socket_path, words), socket_path);
}

// Opened before the daemon leaves this directory, so that a relative path
// means what it meant to the user; none when `path` is empty. False, with
// the problem printed, when it cannot be opened.
bool OpenTrace(const std::string& path, std::unique_ptr<Trace>& trace) {
    if (path.empty()) return true;
    std::string error;
    trace = Trace::Open(path, error);
    if (!trace) Complain(error, kExitFailure);
    return trace != nullptr;
}

// The socket the options name, else the one every program looks for.
std::optional<std::string> SocketPathFor(const Options& options) {
    if (!options.socket_path.empty()) return options.socket_path;
    portbios::SocketPath resolved = portbios::ResolveSocketPath();
    if (!resolved.ok()) {
        Complain(resolved.error, kExitFailure);
        return std::nullopt;
    }
    return resolved.path;
}

// What records still waiting for a slow reader of the trace get at the end.
constexpr int kTraceFinishMs = 1000;
// How long what the bound devices still send may take to leave at the end:
// a line held by flow control or a device that stopped answering must not
// hold up the daemon's end.
constexpr auto kCloseDrain = std::chrono::milliseconds(2000);

// The loop turns on, its clients gone, while a bound device still has
// characters leaving, for kCloseDrain at most: the devices are told when
// they can send more, and never wait themselves.
void DrainDevices(portbios::EventLoop& loop, const Adapter& adapter, const sigset_t& wait_mask) {
    const portbios::TimePoint until = loop.ReadClock() + kCloseDrain;
    portbios::Timer bound(loop, [](portbios::TimePoint) {});
    bound.At(until);
    bool turning = true;
    while (turning && adapter.Draining() && loop.now() < until) turning = loop.RunOnce(&wait_mask);
}

// The descriptors this process may hold: its soft limit raised to the hard
// one first, for the more programs it can serve at once.
std::size_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return static_cast<std::size_t>(1) << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The descriptors this process holds now.
std::size_t OpenDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(folder);
    return count;  // the folder's own descriptor among them, as a margin
}

// How long a daemon a program started holds its log's lines when no
// request comes to be answered first: its start is in the log by then.
constexpr auto kLogHeldAtMost = std::chrono::milliseconds(100);

// Serves `adapter` on `listener` until a stop signal, writing `trace` when
// it is not null.
void RunServer(portbios::EventLoop& loop, Adapter& adapter, const Listener& listener, Trace* trace,
               const std::string& socket_path, const std::string& fingerprint,
               std::size_t descriptors, const sigset_t& wait_mask) {
    // Every descriptor not held now, by the devices, served ports, trace and
    // log, nor kept for monitors, commands and what else the daemon opens,
    // is a program's place.
    portbios::Server server(adapter, loop, listener.fd(),
                            portbios::ClientBound(descriptors, OpenDescriptors()));
    portbios::LogNote("serving up to %zu programs at once (%zu descriptors)", server.client_bound(),
                      descriptors);
    // What the log holds is written once the first request is answered,
    // or after kLogHeldAtMost when none comes.
    portbios::Timer log_bound(loop, [](portbios::TimePoint) { g_log.Settle(); });
    if (g_log.holding) log_bound.At(loop.ReadClock() + kLogHeldAtMost);
    server.AfterFirstAnswer([&log_bound] {
        log_bound.Cancel();
        g_log.Settle();
    });
    portbios::daemon::Commands commands(adapter, fingerprint, [&server] { server.RequestStop(); });
    commands.SetProgramPlaces(server.client_bound());
    server.SetCommands(
        [&commands](const portbios::wire::CommandRequest& request, portbios::TimePoint now) {
            return commands.Serve(request, now);
        });
    // The monitors and the trace hear every call and every event, the
    // monitors first.
    portbios::daemon::Subscriptions monitors(adapter, loop);
    portbios::Observers observers;
    observers.Add(monitors);
    server.SetSubscriptions(&monitors);
    if (trace != nullptr) {
        trace->Session("start", getpid(), socket_path);
        trace->Attach(loop);
        observers.Add(*trace);
    }
    adapter.SetEventLog(&observers);
    server.SetObservers(&observers);
    g_log.WatchIn(&loop);
    // SIGHUP: a log rotation moved the trace and the log away.
    server.OnHangUp(portbios::daemon::HangUps(), [trace] {
        std::string error;
        if (g_log.file && !g_log.file->Reopen(error)) {
            Complain(error + "; the log goes on where it was", 0);
        }
        if (trace != nullptr && !trace->Reopen(error)) {
            Complain(error + "; the trace goes on where it was", 0);
        }
    });
    server.Run(portbios::daemon::StopRequested(), wait_mask);
    Complain("stopped", 0);
    g_log.WatchIn(nullptr);
    adapter.SetEventLog(trace);
    server.SetObservers(nullptr);
    if (trace != nullptr) {
        trace->Detach();
        trace->Session("stop", getpid(), socket_path);
        trace->Finish(kTraceFinishMs);
    }
}

// What this start is: its options' fingerprint, and whether it replaces
// the daemon it finds.
struct StartKind {
    std::string fingerprint;
    bool replace = false;
    std::string started_by;  // for the log
    // Meant to stay in this terminal: one that finds the socket served says
    // by whom before it leaves (a detached start is served either way).
    bool foreground = false;
};

// A daemon that holds the lock but does not answer yet is starting (or
// ending): it is asked again this often, until kCommandBound.
constexpr auto kAskAgainPause = std::chrono::milliseconds(20);

// Takes the socket's lock, or finds the daemon that holds it: Taken once
// this process holds it; otherwise the status the start ends with.
std::optional<int> TakeSocket(InstanceLock& lock, const std::string& socket_path,
                              const StartKind& start, Starter& starter) {
    const auto deadline = std::chrono::steady_clock::now() + portbios::daemon::kCommandBound;
    for (;;) {
        switch (lock.Take(portbios::LockPathFor(socket_path))) {
            case LockOutcome::Taken:
                return std::nullopt;
            case LockOutcome::Failed:
                return kExitFailure;
            case LockOutcome::HeldByAnother:
                break;
        }
        const Asked asked = portbios::daemon::Ask(socket_path, {"identity"});
        const std::optional<portbios::daemon::Identity> running =
            asked.outcome == AskOutcome::Answered && asked.reply.ok
                ? portbios::daemon::ParseIdentity(asked.reply.text)
                : std::nullopt;
        if (running && start.replace) {
            const Asked stopped = portbios::daemon::StopDaemon(socket_path);
            if (stopped.outcome == AskOutcome::Failed) {
                return Complain("cannot replace the daemon of pid " + std::to_string(running->pid) +
                                    ": " + stopped.error,
                                kExitFailure);
            }
            continue;
        }
        if (running && running->fingerprint == start.fingerprint) {
            if (start.foreground) {
                std::fprintf(stderr, "portbiosd: the daemon of pid %ld already serves %s\n",
                             running->pid, socket_path.c_str());
            }
            starter.AlreadyServed();
            return kExitOk;
        }
        if (running) {
            return Complain("the daemon of pid " + std::to_string(running->pid) +
                                " already serves " + socket_path +
                                " with other options; stop it (portbiosd stop) or start this "
                                "one with --replace",
                            kExitFailure);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Complain("another portbiosd holds " + socket_path + " but does not answer" +
                                (asked.error.empty() ? "" : ": " + asked.error),
                            kExitFailure);
        }
        std::this_thread::sleep_for(kAskAgainPause);
    }
}

// Says in the log that this daemon started, and builds its adapter, saying
// what the adapter has to say; none, with the problem said, when it cannot.
std::unique_ptr<Adapter> StartAdapter(const AdapterConfig& config, const StartKind& start,
                                      portbios::EventLoop& loop) {
    const std::string executable = portbios::OwnExecutable().value_or("portbiosd");
    if (start.started_by.empty()) {
        portbios::LogNote("started as %s (version %s)", executable.c_str(), PORTBIOS_VERSION);
    } else {
        portbios::LogNote("started by %s as %s (version %s)", start.started_by.c_str(),
                          executable.c_str(), PORTBIOS_VERSION);
    }
    std::unique_ptr<Adapter> adapter = MakeAdapter(config, loop);
    if (!adapter) return nullptr;
    for (const portbios::serve::ServeNotice& notice : adapter->Notices()) {
        Complain("warning: " + notice.text, 0);
    }
    for (const std::string& place : adapter->ServedPlaces()) Complain("serving " + place, 0);
    return adapter;
}

// The daemon proper. Its lock file and socket go when it ends.
//
// Only bound devices and served places can keep an adapter from being
// built. An adapter with neither is built once the socket listens and the
// starter has been told, while the program that started the daemon
// connects: its call waits in the socket's queue until the adapter is
// there to answer it. One with either is built first, so that a start that
// fails says why to whoever started it.
int ServeSocket(const std::string& socket_path, const AdapterConfig& config, Trace* trace,
                const StartKind& start, Starter starter) {
    const sigset_t wait_mask = portbios::daemon::CatchSignals();
    InstanceLock lock;
    if (const std::optional<int> status = TakeSocket(lock, socket_path, start, starter)) {
        return *status;
    }
    const std::size_t descriptors = RaiseDescriptorLimit();
    // The one loop: the adapter's devices and served ports, the clients,
    // the trace and the monitors all wait in it.
    portbios::EventLoop loop;
    std::unique_ptr<Adapter> adapter;
    if (!config.bindings.empty() || !config.served.empty()) {
        adapter = StartAdapter(config, start, loop);
        if (!adapter) return kExitFailure;
    }
    Listener listener;
    if (!listener.Open(socket_path)) return kExitFailure;
    starter.Ready(g_log.keep_stderr);
    g_log.FollowStderr();
    g_log.watched = false;
    if (!adapter) {
        adapter = StartAdapter(config, start, loop);
        if (!adapter) return kExitFailure;
    }
    portbios::Log("ready on %s", socket_path.c_str());
    RunServer(loop, *adapter, listener, trace, socket_path, start.fingerprint, descriptors,
              wait_mask);
    DrainDevices(loop, *adapter, wait_mask);
    return kExitOk;
}

// The seam for the tests of `portbiosd stop`, which returns only once the
// daemon's process has gone, not once the daemon has answered or let its
// lock go: a test gives the daemon one end of a socket pair and names it in
// PORTBIOSD_HOLD_END_FD. The daemon, its work done (its answer to `stop`
// sent, its socket removed, its lock let go), says so with one byte on it
// and waits there, before it exits, until the test closes the other end.
// The variable is no option and no user sets it: unset, or naming no
// socket, it changes nothing.
void HoldAtEnd() {
    const char* named = std::getenv("PORTBIOSD_HOLD_END_FD");
    if (named == nullptr) return;
    char* end = nullptr;
    const long fd = std::strtol(named, &end, 10);
    struct stat held {};
    if (end == named || *end != '\0' || fd < 0 || fd > INT_MAX ||
        fstat(static_cast<int>(fd), &held) != 0 || !S_ISSOCK(held.st_mode)) {
        return;
    }
    const char reached = 'e';
    if (send(static_cast<int>(fd), &reached, 1, MSG_NOSIGNAL) != 1) return;
    for (;;) {
        char ignored = 0;
        const ssize_t got = recv(static_cast<int>(fd), &ignored, 1, 0);
        if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
}

// The daemon proper, the log's held lines written however it ends, held
// at its end when a test asks (HoldAtEnd).
int Serve(const std::string& socket_path, const AdapterConfig& config, Trace* trace,
          const StartKind& start, Starter starter) {
    const int status = ServeSocket(socket_path, config, trace, start, std::move(starter));
    g_log.Settle();
    HoldAtEnd();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<Options> options = portbios::daemon::ParseOptions(argc, argv);
    if (!options) return kExitUsage;
    if (options->help) return PrintUsage();
    if (options->version) return PrintVersion();
    if (!options->command.empty()) {
        const std::optional<std::string> socket_path = SocketPathFor(*options);
        if (!socket_path) return kExitFailure;
        return RunCommand(*options, *socket_path);
    }
    std::optional<Starter> spawned;  // by a program's link (--ready-fd)
    if (options->ready_fd >= 0) {
        spawned = portbios::daemon::StarterOnDescriptor(options->ready_fd);
        if (!spawned) return kExitUsage;
    }
    // The user's file is a step like any other, so that it counts in the
    // options' fingerprint: a plain start finds the daemon a program
    // started from that file the same.
    if (!options->no_user_config) options->config = portbios::WithUserConfig(options->config);
    // Relative paths are taken from here before the daemon leaves for /.
    std::string here(4096, '\0');
    if (getcwd(here.data(), here.size()) == nullptr) here.clear();
    here.resize(std::strlen(here.c_str()));
    const portbios::BuiltConfig built =
        portbios::BuildAdapterConfig(options->config, portbios::ReadConfigFile, here);
    if (!built.config) return Complain(built.error, kExitUsage);
    // The options name the trace and the log before the configuration does.
    std::unique_ptr<Trace> trace;
    if (!OpenTrace(options->trace_path.empty() ? built.daemon.trace : options->trace_path, trace)) {
        return kExitFailure;
    }
    if (!OpenLog(options->log_path.empty() ? built.daemon.log : options->log_path,
                 options->foreground, spawned.has_value())) {
        return kExitFailure;
    }
    const std::optional<std::string> socket_path = SocketPathFor(*options);
    if (!socket_path) {
        g_log.Settle();
        return kExitFailure;
    }
    std::string fingerprint =
        portbios::daemon::OptionsFingerprint(*options, here.empty() ? "/" : here);
    // "--serve 4=pty:rel" from two folders is two links.
    if (built.took_working_folder) fingerprint += "in " + here + "\n";
    const StartKind start{.fingerprint = std::move(fingerprint),
                          .replace = options->replace,
                          .started_by = options->started_by,
                          .foreground = options->foreground};
    if (options->foreground) {
        return Serve(*socket_path, *built.config, trace.get(), start, Starter());
    }
    const auto serve = [&](const std::string& path, Starter starter) {
        return Serve(path, *built.config, trace.get(), start, std::move(starter));
    };
    if (spawned)
        return portbios::daemon::ServeInOwnSession(*socket_path, std::move(*spawned), serve);
    return Detach(*socket_path, serve);
}
