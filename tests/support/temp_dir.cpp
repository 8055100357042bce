/*
 * Creates a uniquely named folder and deletes its whole tree on destruction, so the object must
 * outlive whatever uses its paths.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace rig {

TempDir::TempDir() {
    std::string pattern = "/tmp/portbios-test-XXXXXX";
    // mkdtemp writes the chosen name into pattern itself.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder under /tmp: " +
                                 std::string(std::strerror(errno)));
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace rig
