// The user's folders by the XDG rule, and the executable a process runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "portbios/base/paths.h"

namespace base_paths_test {
namespace {

using portbios::UserFolder;

TEST(UserFolderPath, AnAbsoluteVariableElseHomeElseNone) {
    struct Case {
        const char* name;
        UserFolder folder;
        // Null stands for a variable that is not set, which is a different case from one set to
        // nothing.
        const char* variable;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"set and absolute", UserFolder::Config, "/x/config", "/home/u", "/x/config"},
        {"set and relative is ignored", UserFolder::Config, "x/config", "/home/u",
         "/home/u/.config"},
        {"set and empty is ignored", UserFolder::State, "", "/home/u", "/home/u/.local/state"},
        {"unset: under HOME", UserFolder::State, nullptr, "/home/u", "/home/u/.local/state"},
        {"unset, HOME relative", UserFolder::Config, nullptr, "home/u", ""},
        {"neither", UserFolder::State, nullptr, nullptr, ""},
        {"relative and no HOME", UserFolder::State, "state", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Both values go in as arguments, so the cases never touch the HOME and XDG variables of
        // the running process.
        EXPECT_EQ(portbios::UserFolderPath(c.folder, c.variable, c.home), c.expected) << c.name;
    }
}

TEST(OwnExecutable, IsTheRunningProgramByItsAbsolutePath) {
    const std::optional<std::string> self = portbios::OwnExecutable();
    // Asserted rather than expected, because the lines below dereference it.
    ASSERT_TRUE(self);
    EXPECT_EQ(self->front(), '/');
    // What follows the last slash must be the test binary's own file name, so renaming that binary
    // means changing this string too.
    EXPECT_EQ(self->substr(self->rfind('/') + 1), "unit_tests");
}

}  // namespace
}  // namespace base_paths_test
