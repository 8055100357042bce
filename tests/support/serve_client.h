// What the tests of served ports share: a free loopback TCP port and pyserial's RFC 2217 client
// driven line by line from the test (a small script on /usr/bin/python3, package python3-serial),
// so that the port is opened by a client nobody here wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/eventually.h"

namespace rig {

// A loopback TCP port nobody listens on now.
std::uint16_t FreeTcpPort();

// pyserial opening a URL (rfc2217://127.0.0.1:PORT, or a device path). Each
// command is one line, answered with one line:
//   open BAUD BITS PARITY(N|E|O) STOP  -> ok
//   write HEX                           -> ok
//   read N SECONDS -> HEX ELAPSED, ELAPSED the seconds from the first byte
//                     to the last
//   dtr 0|1, rts 0|1, break            -> ok
//   lines                              -> CTS DSR CD RI as 0 or 1
//   linestate -> the line state the server told last (RFC 2217's bits:
//                0x10 break, 0x08 framing error, 0x04 parity error), in
//                decimal; then 0 until it tells another
//   close                              -> ok
// A failure answers "error ...".
class PySerial {
public:
    static bool Available();

    explicit PySerial(const std::string& url);
    ~PySerial();
    PySerial(const PySerial&) = delete;
    PySerial& operator=(const PySerial&) = delete;

    bool started() const { return pid_ > 0; }
    // The answer to `command`, or nullopt when none came within `bound`.
    std::optional<std::string> Ask(
        const std::string& command,
        std::chrono::milliseconds bound = std::chrono::milliseconds(15000));
    // The same in two steps, for a command that runs while the test does
    // something else (a read while a program sends).
    bool Send(const std::string& command);
    std::optional<std::string> Answer(std::chrono::milliseconds bound);

private:
    pid_t pid_ = -1;
    int to_ = -1;    // its standard input
    int from_ = -1;  // its standard output
    std::string pending_;
};

}  // namespace rig
