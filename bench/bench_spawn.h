// Running a program of this build for a benchmark: its standard input fed
// from a string, its output to a file (or discarded), waited for to the end.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace bench {

inline std::string BinPath(const std::string& name) {
    return std::string(SUITE_BIN_DIR) + "/" + name;
}

// Runs `path` with `args`, `input` on its standard input and its standard
// output written to `output_path` ("/dev/null" to discard it); returns its
// exit status, or -1 when it could not be started.
inline int RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::string& input, const std::string& output_path) {
    int feed[2];
    if (pipe(feed) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, feed[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(feed[0]);
    if (spawned != 0) {
        close(feed[1]);
        return -1;
    }
    // Small inputs fit the pipe at once; the program reads them as it goes.
    [[maybe_unused]] ssize_t written = write(feed[1], input.data(), input.size());
    close(feed[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace bench
