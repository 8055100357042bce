// The main of every test binary. Before any test runs, the process's own
// HOME and XDG folders are pointed into a private folder of its own, so
// that nothing a test runs in process or starts (a program, a daemon, a
// command) reads the user's configuration, writes the user's log or trace,
// or finds the user's own daemon at the user's socket. The folder goes with
// everything in it when the binary ends.
#include <gtest/gtest.h>

#include "tests/support/program_env.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
    const rig::TempDir home;
    rig::SealUserFolders(home.Path());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
