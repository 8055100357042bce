#include "tests/support/eventually.h"

#include <thread>

namespace rig {

bool Eventually(const std::function<bool()>& holds, std::chrono::milliseconds bound,
                std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (interval > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace rig
