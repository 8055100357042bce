// How a program starts the daemon, and what a starting daemon tells
// whoever started it: the words and the notices both sides spell the same.
//
// A program's link spawns, in a session of its own,
//
//     portbiosd --socket PATH --ready-fd 3 --started-by "svc08 (pid 4711)"
//
// with descriptor 3 on a pipe back to it. A daemon that forks to detach
// keeps such a pipe to its first process as well. On that pipe the daemon
// writes one notice: Ready once its socket listens, AlreadyServed when it
// finds the socket served by a daemon of the same options (and ends). A
// daemon whose start fails writes no notice: it ends, and the last line it
// wrote on standard error says why (LastLine).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portbios::wire {

// The option words of a start.
namespace start_option {
inline constexpr std::string_view kSocket = "--socket";
inline constexpr std::string_view kReadyFd = "--ready-fd";
inline constexpr std::string_view kStartedBy = "--started-by";
inline constexpr std::string_view kConfig = "--config";
}  // namespace start_option

// The descriptor of the spawned daemon that holds the pipe back.
inline constexpr int kReadyFd = 3;

enum class StartNotice : char {
    Ready = 'R',
    AlreadyServed = 'A',
};

// What the link asks of the daemon it starts.
struct StartRequest {
    std::string socket_path;
    std::string started_by;  // for the daemon's log
    std::string config;      // a configuration file, or empty for none
};

// The command line that starts `executable` (its first word) for `request`.
std::vector<std::string> StartWords(const std::string& executable, const StartRequest& request);

// Writes `notice` on the pipe `fd`; a starter that has gone hears nothing.
void SendStartNotice(int fd, StartNotice notice);
// The notice the pipe `fd` brings, waiting for it; none when the pipe
// closed without one (the start failed) or brought what is no notice.
std::optional<StartNotice> ReceiveStartNotice(int fd);

// The last line of what a daemon wrote on standard error: why its start
// failed.
std::string LastLine(std::string text);

}  // namespace portbios::wire
