/*
 * Brings the daemon into a session of its own, working in "/", and reports its start over a pipe
 * to the process that waits for it. Detach forks to get there, while StarterOnDescriptor and
 * ServeInOwnSession serve a process already spawned that way. In both, a pipe that closes without
 * a notice means the start failed, so no stray copy of its write end may stay open.
 */
#include "portbios/daemon/detach.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "portbios/base/exit_status.h"
#include "portbios/wire/daemon_start.h"

namespace portbios::daemon {
namespace {

void DetachStdio(bool keep_stderr) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fd != STDERR_FILENO || !keep_stderr) dup2(null, fd);
    }
    // If a standard stream was closed at the start, open may have returned its number, and that
    // descriptor has to stay.
    if (null > STDERR_FILENO) close(null);
}

// `socket_path` made absolute (a relative path still means what it meant
// here); false, said, when the current directory cannot be told.
bool MakeAbsolute(std::string& socket_path) {
    if (socket_path.front() == '/') return true;
    std::string here(4096, '\0');
    if (getcwd(here.data(), here.size()) == nullptr) {
        std::fprintf(stderr, "portbiosd: cannot tell the current directory: %s\n",
                     std::strerror(errno));
        return false;
    }
    // The c_str() cuts the buffer at getcwd's terminator: "/home/u" and "run/pb.sock" give
    // "/home/u/run/pb.sock".
    socket_path = std::string(here.c_str()) + "/" + socket_path;
    return true;
}

}  // namespace

void Starter::Ready(bool keep_stderr) {
    if (!pipe_.valid()) return;
    // Done before the notice, so that the daemon has let go of the starter's streams by the time
    // the starter ends.
    DetachStdio(keep_stderr);
    Tell(wire::StartNotice::Ready);
}

void Starter::AlreadyServed() {
    Tell(wire::StartNotice::AlreadyServed);
}

void Starter::Tell(wire::StartNotice notice) {
    if (!pipe_.valid()) return;
    wire::SendStartNotice(pipe_.get(), notice);
    // Closing the pipe makes a second notice do nothing.
    pipe_.Reset();
}

int Detach(std::string socket_path, const DaemonBody& serve) {
    if (!MakeAbsolute(socket_path)) return kExitFailure;
    int pipe_fds[2] = {-1, -1};
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "portbiosd: cannot create a pipe: %s\n", std::strerror(errno));
        return kExitFailure;
    }
    UniqueFd from_daemon(pipe_fds[0]);
    UniqueFd to_starter(pipe_fds[1]);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "portbiosd: cannot fork: %s\n", std::strerror(errno));
        return kExitFailure;
    }
    if (child == 0) {
        from_daemon.Reset();
        setsid();
        if (chdir("/") != 0) return kExitFailure;
        // Detach returns in both processes, here with the daemon's own exit status.
        return serve(socket_path, Starter(std::move(to_starter)));
    }
    // While the parent held this end, its read would never see the pipe close if the daemon died
    // silently.
    to_starter.Reset();
    // No word from the daemon: it ended on an error it has reported.
    return wire::ReceiveStartNotice(from_daemon.get()) ? kExitOk : kExitFailure;
}

std::optional<Starter> StarterOnDescriptor(int ready_fd) {
    // Nothing the daemon opens or runs later is to hold the starter's pipe.
    const int flags = fcntl(ready_fd, F_GETFD);
    if (flags < 0 || fcntl(ready_fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
        std::fprintf(stderr, "portbiosd: --ready-fd %d: %s\n", ready_fd, std::strerror(errno));
        return std::nullopt;
    }
    // Owned from here on, so the refusal below closes it too.
    UniqueFd to_starter(ready_fd);
    if (getsid(0) != getpid()) {
        std::fprintf(stderr,
                     "portbiosd: --ready-fd is for a daemon started in a session of its own\n");
        return std::nullopt;
    }
    return Starter(std::move(to_starter));
}

int ServeInOwnSession(std::string socket_path, Starter starter, const DaemonBody& serve) {
    // This must come before the chdir, which would change what a relative path means.
    if (!MakeAbsolute(socket_path)) return kExitFailure;
    if (chdir("/") != 0) {
        std::fprintf(stderr, "portbiosd: cannot move to /: %s\n", std::strerror(errno));
        return kExitFailure;
    }
    return serve(socket_path, std::move(starter));
}

}  // namespace portbios::daemon
