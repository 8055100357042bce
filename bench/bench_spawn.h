// Running a program of this build for a benchmark, through the test rig's
// spawn: its standard input fed from a string, its standard output to a
// file (or discarded), waited for to the end.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/process.h"
#include "tests/support/program_env.h"

namespace bench {

// Runs `program` with `options` (its port BIOS, its arguments), `input` on
// its standard input and its standard output written to `output_path`
// ("/dev/null" to discard it). True when it ended with status 0 within a
// minute; one that does not is stopped.
inline bool RunProgram(const std::string& program, const rig::RunOptions& options,
                       const std::string& input, const std::string& output_path) {
    int feed[2];
    if (pipe2(feed, O_CLOEXEC) != 0) return false;
    const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    rig::SpawnRequest launch;
    launch.path = rig::ProgramPath(program);
    launch.args = options.args;
    launch.env = rig::ProgramEnvironment(options);
    launch.stdin_fd = feed[0];
    launch.stdout_fd = output;
    std::string error;
    const std::optional<pid_t> pid = output >= 0 ? rig::Spawn(launch, error) : std::nullopt;
    close(feed[0]);
    if (output >= 0) close(output);
    if (pid) {
        // Small inputs fit the pipe at once; the program reads them as it goes.
        [[maybe_unused]] const ssize_t written = write(feed[1], input.data(), input.size());
    }
    close(feed[1]);
    if (!pid) return false;
    constexpr int kBoundMs = 60000;
    const std::optional<int> status = rig::WaitForChild(*pid, kBoundMs);
    if (!status) rig::StopChild(*pid);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace bench
