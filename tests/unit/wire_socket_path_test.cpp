// Where both ends look for the port BIOS: the chosen path in order of
// precedence, a private folder that is refused unless it is truly the user's
// own, and the socket's address made from the path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "portbios/wire/socket_path.h"
#include "portbios/wire/unix_address.h"
#include "tests/support/temp_dir.h"

namespace wire_socket_path_test {
namespace {

// Puts the private folder under the test's own temporary directory and names the real user as
// owner. A test then sets only the inputs it is about.
portbios::SocketPathInputs InputsIn(const rig::TempDir& dir) {
    portbios::SocketPathInputs inputs;
    inputs.private_root = dir.Path();
    inputs.uid = getuid();
    return inputs;
}

}  // namespace

TEST(SocketPath, ExplicitSocketThenOwnRuntimeDirThenPrivateFolder) {
    rig::TempDir dir;
    std::string runtime = dir.File("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    std::string open_runtime = dir.File("open-runtime");
    ASSERT_EQ(mkdir(open_runtime.c_str(), 0700), 0);
    // Set with chmod because the mode given to mkdir is narrowed by the umask, which would take
    // away the very bits this case needs.
    ASSERT_EQ(chmod(open_runtime.c_str(), 01777), 0);  // as /tmp is
    std::string group_runtime = dir.File("group-runtime");
    ASSERT_EQ(mkdir(group_runtime.c_str(), 0700), 0);
    ASSERT_EQ(chmod(group_runtime.c_str(), 0750), 0);
    std::string not_a_dir = dir.File("plain");
    // If creat fails, close gets -1 and fails too, so one check covers both calls.
    ASSERT_EQ(close(creat(not_a_dir.c_str(), 0600)), 0);
    std::string private_path =
        dir.Path() + "/portbios-" + std::to_string(getuid()) + "/portbiosd.sock";

    struct Case {
        const char* name;
        // Null stands for a variable that is not set, which the table keeps apart from one set to
        // the empty string.
        const char* portbios_socket;
        const char* xdg_runtime_dir;
        std::string expected;
    };
    // The explicit path does not exist and is still returned as given. An unsuitable runtime
    // directory, by contrast, is no error: the search goes on to the private folder.
    const Case cases[] = {
        {"explicit socket wins", "/x/y.sock", runtime.c_str(), "/x/y.sock"},
        {"empty explicit socket counts as unset", "", runtime.c_str(), runtime + "/portbiosd.sock"},
        {"runtime dir", nullptr, runtime.c_str(), runtime + "/portbiosd.sock"},
        {"runtime dir that does not exist", nullptr, "/nonexistent/run", private_path},
        {"runtime dir that is a file", nullptr, not_a_dir.c_str(), private_path},
        {"runtime dir that everyone may write to", nullptr, open_runtime.c_str(), private_path},
        {"runtime dir that its group may read", nullptr, group_runtime.c_str(), private_path},
        {"nothing set", nullptr, nullptr, private_path},
    };
    // The cases share one directory, so the first that falls back makes the private folder and the
    // later ones find it there.
    for (const Case& c : cases) {
        portbios::SocketPathInputs inputs = InputsIn(dir);
        inputs.portbios_socket = c.portbios_socket;
        inputs.xdg_runtime_dir = c.xdg_runtime_dir;
        portbios::SocketPath resolved = portbios::ResolveSocketPath(inputs);
        ASSERT_TRUE(resolved.ok()) << c.name << ": " << resolved.error;
        EXPECT_EQ(resolved.path, c.expected) << c.name;
    }
}

// A uid one above the real one stands in for another user, so no second account is needed: if the
// test runs as 1000, the inputs say 1001 while whatever it creates still belongs to 1000.
TEST(SocketPath, ARuntimeDirOfAnotherUserIsPassedOver) {
    rig::TempDir dir;
    portbios::SocketPathInputs inputs = InputsIn(dir);
    inputs.xdg_runtime_dir = dir.Path().c_str();
    inputs.uid = getuid() + 1;  // the folder is not this "user's"
    portbios::SocketPath resolved = portbios::ResolveSocketPath(inputs);
    // The private folder is made, and then refused: it is not the user's either.
    EXPECT_FALSE(resolved.ok());
    EXPECT_NE(resolved.error.find("belongs to uid"), std::string::npos) << resolved.error;
}

TEST(SocketPath, ThePrivateFolderIsMadeClosedEvenUnderAWideUmask) {
    rig::TempDir dir;
    // With the mask at 0 nothing is taken from the mode asked for, so a folder that relied on the
    // umask to be closed would come out open.
    mode_t old_mask = umask(0);
    portbios::SocketPath resolved = portbios::ResolveSocketPath(InputsIn(dir));
    // The mask belongs to the whole process, so it is put back before any ASSERT can leave the
    // test.
    umask(old_mask);
    ASSERT_TRUE(resolved.ok()) << resolved.error;
    struct stat info {};
    std::string folder = dir.Path() + "/portbios-" + std::to_string(getuid());
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly
    // 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Asking again finds the folder as it was made.
    EXPECT_TRUE(portbios::ResolveSocketPath(InputsIn(dir)).ok());
}

TEST(SocketPath, APrivateFolderThatOthersCouldUseIsRefused) {
    struct Case {
        const char* name;
        // Puts the unsuitable thing at the very path where the resolver will look for its folder.
        std::function<void(const std::string& folder)> make;
        const char* says;
    };
    const Case cases[] = {
        {"open to others",
         [](const std::string& f) {
             ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
             ASSERT_EQ(chmod(f.c_str(), 0755), 0);
         },
         "mode is 0755"},
        {"a file", [](const std::string& f) { ASSERT_EQ(close(creat(f.c_str(), 0600)), 0); },
         "not a directory"},
        {"a symbolic link to a good folder",
         [](const std::string& f) {
             // The target would pass by itself, with mode 0700 and the right owner. Only a check
             // that looks at the link instead of following it can refuse this case.
             std::string target = f + "-target";
             ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
             ASSERT_EQ(symlink(target.c_str(), f.c_str()), 0);
         },
         "not a directory"},
    };
    for (const Case& c : cases) {
        // A new directory each time, because each case creates something under the same name.
        rig::TempDir dir;
        std::string folder = dir.Path() + "/portbios-" + std::to_string(getuid());
        c.make(folder);
        portbios::SocketPath resolved = portbios::ResolveSocketPath(InputsIn(dir));
        EXPECT_FALSE(resolved.ok()) << c.name;
        // The message must give the reason and, below, the folder, so that a user can tell what to
        // put right.
        EXPECT_NE(resolved.error.find(c.says), std::string::npos)
            << c.name << ": " << resolved.error;
        EXPECT_NE(resolved.error.find(folder), std::string::npos)
            << c.name << ": " << resolved.error;
    }
}

// The longest path that fits is taken whole, with its NUL; one byte more is
// refused rather than cut short to the name of another socket.
TEST(SocketAddress, TakesThePathWholeOrRefusesIt) {
    // The limit counts the path's bytes without the terminating NUL.
    const std::string longest(portbios::wire::kMaxUnixPathBytes, 'a');
    const std::optional<sockaddr_un> address = portbios::wire::UnixAddress(longest);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->sun_family, AF_UNIX);
    // Reading sun_path as a C string stops at the first NUL, so being equal shows that the path is
    // both complete and terminated.
    EXPECT_EQ(std::string(address->sun_path), longest);

    // Cleared first, so that ENAMETOOLONG can only come from the call below.
    errno = 0;
    EXPECT_FALSE(portbios::wire::UnixAddress(longest + "a"));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace wire_socket_path_test
