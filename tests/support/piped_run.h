// Runs a program with its standard streams on pipes, as a script would
// (`printf '10\n' | svc08`): the input is written whole and closed, both
// outputs are collected until the program ends, all within a bound.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_env.h"

namespace rig {

struct PipedResult {
    std::string out;
    std::string err;
    std::optional<int> exit_code;  // nullopt when a signal ended it
};

// Fails when the program cannot start or does not end within `timeout_ms`
// (it is then killed); `result` holds what it wrote either way.
testing::AssertionResult RunPiped(const std::string& program, const std::string& input,
                                  const RunOptions& options, PipedResult& result,
                                  int timeout_ms = kWaitBoundMs);

// portbiosd with `args`, on `socket` through PORTBIOS_SOCKET; a daemon that
// cannot be run or does not end in time fails the test.
PipedResult RunPortbiosd(const std::string& socket, const std::vector<std::string>& args);

}  // namespace rig
