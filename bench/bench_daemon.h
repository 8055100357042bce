// A portbiosd of this build for a benchmark: started in the foreground on a
// socket in a fresh folder, awaited until it says it is ready, stopped when
// the object goes. PORTBIOS_SOCKET is set to its socket for the process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace bench {

class Daemon {
public:
    Daemon() {
        char pattern[] = "/tmp/portbios-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        socket_ = dir_ + "/s";
        setenv("PORTBIOS_SOCKET", socket_.c_str(), 1);
        int log[2];
        if (pipe(log) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, log[1], STDERR_FILENO);
        std::string path = std::string(SUITE_BIN_DIR) + "/portbiosd";
        const char* argv[] = {path.c_str(), "--foreground", "--socket", socket_.c_str(), nullptr};
        posix_spawn(&pid_, path.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(log[1]);
        std::string said;
        char chunk[256];
        pollfd entry{log[0], POLLIN, 0};
        while (said.find("ready on") == std::string::npos && poll(&entry, 1, 10000) == 1) {
            ssize_t count = read(log[0], chunk, sizeof chunk);
            if (count <= 0) break;
            said.append(chunk, static_cast<std::size_t>(count));
        }
        log_fd_ = log[0];
    }
    ~Daemon() { Stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (log_fd_ >= 0) close(log_fd_);
        log_fd_ = -1;
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    pid_t pid() const { return pid_; }
    const std::string& socket() const { return socket_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string socket_;
    pid_t pid_ = -1;
    int log_fd_ = -1;
};

}  // namespace bench
