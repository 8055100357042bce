// A pseudo-terminal standing in for a serial device: the port BIOS opens the
// slave by its path, the test holds the master as the far end of the line.
// The master does not block; raw, it passes every byte as it is.
#pragma once

#include <string>

namespace rig {

class PtyPair {
public:
    enum class Master { kRaw, kAsOpened };

    explicit PtyPair(Master mode = Master::kRaw);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False if no pseudo-terminal could be opened.
    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& path() const { return path_; }

    // The far end hangs up.
    void CloseMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace rig
