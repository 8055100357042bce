// portbiosd: the resident port BIOS. It owns the adapter and serves
// interrupt 0x14 to the programs over a Unix-domain socket, keeping the
// adapter's state for as long as it runs.
//
// The adapter comes from the configuration (files and options, taken in
// order), checked whole before the daemon forks: a fault in it ends the
// start with one line naming where it is, and status 2. A bound device
// that cannot be had, or a trace that cannot be opened, ends it with
// status 1. One daemon serves a socket (instance_lock.h); a second one
// started on it leaves quietly with status 0.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "portbios/adapter/adapter.h"
#include "portbios/config/adapter_config.h"
#include "portbios/config/command_line.h"
#include "portbios/daemon/detach.h"
#include "portbios/daemon/exit_status.h"
#include "portbios/daemon/instance_lock.h"
#include "portbios/daemon/listener.h"
#include "portbios/daemon/options.h"
#include "portbios/daemon/server.h"
#include "portbios/daemon/signals.h"
#include "portbios/serve/served_port.h"
#include "portbios/trace/trace.h"
#include "portbios/wire/socket_path.h"
#include "portbios/wire/unix_address.h"

namespace {

using portbios::Adapter;
using portbios::AdapterConfig;
using portbios::Trace;
using portbios::daemon::Detach;
using portbios::daemon::InstanceLock;
using portbios::daemon::kExitFailure;
using portbios::daemon::kExitOk;
using portbios::daemon::kExitUsage;
using portbios::daemon::Listener;
using portbios::daemon::LockOutcome;
using portbios::daemon::Options;
using portbios::daemon::Starter;

// Prints `problem` as the daemon's and gives `status`.
int Complain(const std::string& problem, int status) {
    std::fprintf(stderr, "portbiosd: %s\n", problem.c_str());
    return status;
}

// Bound devices are opened here, so only by the daemon that holds the lock:
// the one that serves the socket already has them.
std::unique_ptr<Adapter> MakeAdapter(const AdapterConfig& config) {
    try {
        return std::make_unique<Adapter>(config);
    } catch (const std::exception& error) {
        Complain(error.what(), kExitFailure);
        return nullptr;
    }
}

int PrintUsage() {
    std::fputs(portbios::daemon::UsageText(), stdout);
    return kExitOk;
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

// Serves `adapter` on `listener` until a stop signal, writing `trace` when
// it is not null.
void RunServer(Adapter& adapter, const Listener& listener, Trace* trace,
               const std::string& socket_path, const sigset_t& wait_mask) {
    portbios::Server server(adapter, listener.fd());
    if (trace != nullptr) {
        trace->Session("start", getpid(), socket_path);
        adapter.SetEventLog(trace);
        server.SetTrace(trace);
        server.OnHangUp(portbios::daemon::HangUps(), [trace] {
            std::string error;
            if (!trace->Reopen(error)) Complain(error + "; the trace goes on where it was", 0);
        });
    }
    server.Run(portbios::daemon::StopRequested(), wait_mask);
    if (trace != nullptr) {
        trace->Session("stop", getpid(), socket_path);
        trace->Finish(kTraceFinishMs);
    }
}

// The daemon proper. Its lock file and socket go when it ends.
int Serve(const std::string& socket_path, const AdapterConfig& config, Trace* trace,
          Starter starter) {
    const sigset_t wait_mask = portbios::daemon::CatchSignals();
    InstanceLock lock;
    switch (lock.Take(portbios::LockPathFor(socket_path))) {
        case LockOutcome::Taken:
            break;
        case LockOutcome::HeldByAnother:
            starter.AlreadyServed();
            return kExitOk;
        case LockOutcome::Failed:
            return kExitFailure;
    }
    std::unique_ptr<Adapter> adapter = MakeAdapter(config);
    if (!adapter) return kExitFailure;
    for (const portbios::serve::ServeNotice& notice : adapter->Notices()) {
        Complain("warning: " + notice.text, 0);
    }
    for (const std::string& place : adapter->ServedPlaces()) Complain("serving " + place, 0);
    Listener listener;
    if (!listener.Open(socket_path)) return kExitFailure;
    std::fprintf(stderr, "portbiosd: ready on %s\n", socket_path.c_str());
    starter.Ready();
    RunServer(*adapter, listener, trace, socket_path, wait_mask);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::optional<Options> options = portbios::daemon::ParseOptions(argc, argv);
    if (!options) return kExitUsage;
    if (options->help) return PrintUsage();
    const portbios::BuiltConfig built =
        portbios::BuildAdapterConfig(options->config, portbios::ReadConfigFile);
    if (!built.config) return Complain(built.error, kExitUsage);
    std::unique_ptr<Trace> trace;
    if (!OpenTrace(options->trace_path, trace)) return kExitFailure;
    const std::optional<std::string> socket_path = SocketPathFor(*options);
    if (!socket_path) return kExitFailure;
    if (options->foreground) return Serve(*socket_path, *built.config, trace.get(), Starter());
    return Detach(*socket_path, [&](const std::string& path, Starter starter) {
        return Serve(path, *built.config, trace.get(), std::move(starter));
    });
}
