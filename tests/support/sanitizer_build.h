// Whether this binary was built with AddressSanitizer: a test that cannot
// run under it (valgrind over sanitized programs, a daemon kept short of
// descriptors while the sanitizers' runtime needs some of its own) skips.
#pragma once

namespace rig {

constexpr bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace rig
