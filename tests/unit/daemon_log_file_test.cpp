// The daemon's log file kept bounded, and a tty's lock named after the
// device a symbolic link resolves to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "portbios/daemon/log_file.h"
#include "portbios/devices/tty/tty_lock.h"
#include "tests/support/temp_dir.h"

namespace daemon_log_file_test {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(DaemonLogFile, PastItsBoundItMovesToDotOneAndStartsAfresh) {
    rig::TempDir dir;
    const std::string path = dir.File("portbiosd.log");
    std::string error;
    auto log = portbios::daemon::LogFile::Open(path, error, 200);
    ASSERT_TRUE(log) << error;
    for (int i = 0; i < 4; ++i) log->Write("line " + std::to_string(i) + std::string(40, '.'));
    const std::string older = ReadFile(path + ".1");
    const std::string newer = ReadFile(path);
    EXPECT_LE(older.size(), 200u);
    EXPECT_LE(newer.size(), 200u);
    EXPECT_NE(older.find("]: line 0"), std::string::npos) << older;
    EXPECT_NE(newer.find("]: line 3"), std::string::npos) << newer;
    EXPECT_EQ(ReadFile(path + ".1").find("line 3"), std::string::npos);
    // A log rotation moved the file away: reopened, the log goes on in a new one.
    ASSERT_EQ(rename(path.c_str(), dir.File("moved").c_str()), 0);
    ASSERT_TRUE(log->Reopen(error)) << error;
    log->Write("after");
    EXPECT_NE(ReadFile(path).find("]: after\n"), std::string::npos);
}

// FILE.1 cannot be replaced (here a folder of that name; another user's
// file in a sticky folder does the same): the log says so once and stays
// at its bound, and a reopen once the way is clear rotates it again.
TEST(DaemonLogFile, ALogThatCannotBeRotatedSaysSoOnceAndStaysAtItsBound) {
    rig::TempDir dir;
    const std::string path = dir.File("portbiosd.log");
    ASSERT_EQ(mkdir((path + ".1").c_str(), 0700), 0);
    std::ofstream(path + ".1/theirs") << "";
    std::string error;
    auto log = portbios::daemon::LogFile::Open(path, error, 200);
    ASSERT_TRUE(log) << error;
    for (int i = 0; i < 50; ++i) log->Write("line " + std::to_string(i) + std::string(40, '.'));
    const std::string text = ReadFile(path);
    const std::string said = "cannot move the log to " + path + ".1: ";
    EXPECT_LE(text.size(), 200u + 200u) << "the bound and the one line that says why";
    ASSERT_NE(text.find(said), std::string::npos) << text;
    EXPECT_EQ(text.find(said), text.rfind(said)) << "said once: " << text;
    EXPECT_EQ(text.back(), '\n');

    ASSERT_EQ(unlink((path + ".1/theirs").c_str()), 0);
    ASSERT_EQ(rmdir((path + ".1").c_str()), 0);
    ASSERT_TRUE(log->Reopen(error)) << error;
    log->Write("after");
    EXPECT_NE(ReadFile(path + ".1").find(said), std::string::npos);
    EXPECT_NE(ReadFile(path).find("]: after\n"), std::string::npos) << ReadFile(path);
}

// A line held and written later keeps the time it was said.
TEST(DaemonLogFile, ALineWrittenLaterIsStampedWithTheTimeItWasSaid) {
    rig::TempDir dir;
    const std::string path = dir.File("portbiosd.log");
    std::string error;
    auto log = portbios::daemon::LogFile::Open(path, error);
    ASSERT_TRUE(log) << error;
    timeval said_at = portbios::daemon::LogFile::Now();
    said_at.tv_sec -= 3600;
    said_at.tv_usec = 250000;
    tm local{};
    localtime_r(&said_at.tv_sec, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    log->Write("held", said_at);
    EXPECT_EQ(ReadFile(path).rfind(std::string(stamp) + ".250 portbiosd[", 0), 0u)
        << ReadFile(path);
}

TEST(TtyLockName, ASymbolicLinkNamesTheLockOfTheDeviceItLeadsTo) {
    rig::TempDir dir;
    const std::string link = dir.File("ttyLINK");
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    EXPECT_EQ(portbios::TtyLock::LockFileFor(link), portbios::TtyLock::LockFileFor("/dev/null"));
    EXPECT_EQ(portbios::TtyLock::LockFileFor(link).find("ttyLINK"), std::string::npos);
}

}  // namespace
}  // namespace daemon_log_file_test
