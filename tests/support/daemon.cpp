/*
 * Wraps the start and stop of a daemon process as gtest assertion results, so that a failed check
 * prints the reason with it.
 */
#include "tests/support/daemon.h"

#include "tests/support/process.h"

namespace rig {

testing::AssertionResult Daemon::Ready() const {
    if (process_.ready()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << process_.StartError();
}

testing::AssertionResult Daemon::Stop() {
    // An empty string means a good stop; any other text is the reason and becomes the failure
    // message.
    const std::string why = process_.Stop();
    if (why.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << why;
}

testing::AssertionResult StopDaemonAt(const std::string& socket_path) {
    std::optional<pid_t> pid = DaemonPidAt(socket_path);
    if (!pid) return testing::AssertionFailure() << "no daemon pid in " << socket_path << ".lock";
    // False means that the process had to be killed, which counts as a failure although it is
    // gone.
    if (!StopForeignProcess(*pid)) {
        return testing::AssertionFailure()
               << "the daemon " << *pid << " did not end on SIGTERM within " << kTermGraceMs
               << " ms; it was killed";
    }
    return testing::AssertionSuccess();
}

}  // namespace rig
