// A pseudo-terminal pair: the one way the tests and the benchmarks open one.
//
// As a serial device (the default) the port BIOS opens the slave by its
// path and the test holds the master as the far end of the line: the master
// does not block and the line is raw, passing every byte as it is. As a
// program's terminal the line keeps the kernel's cooked settings, the
// master blocks, and the window has the size of the screen.
#pragma once

#include <string>

namespace rig {

struct PtyOptions {
    bool raw = true;             // cfmakeraw on the line
    bool master_blocks = false;  // else O_NONBLOCK on the master
    bool close_on_exec = false;  // on both ends
    int rows = 0;                // a window size, when both are given
    int columns = 0;
};

// The options for a program's terminal of that size.
PtyOptions TerminalPty(int rows, int columns);

class PtyPair {
public:
    explicit PtyPair(const PtyOptions& options = {});
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False if no pseudo-terminal could be opened; error() says why.
    bool ok() const { return master_ >= 0; }
    const std::string& error() const { return error_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& path() const { return path_; }

    // The far end hangs up.
    void CloseMaster();
    // The slave, once a child holds it.
    void CloseSlave();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string error_;
};

}  // namespace rig
