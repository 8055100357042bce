// The monitor's link to the daemon: one connection on the daemon's socket
// (opened as every program opens it, portbios/wire/client.h), a Subscribe
// frame naming the ports to watch, and then the daemon's feed frames as they
// come. The monitor starts no daemon.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "portbios/base/unique_fd.h"
#include "portbios/status/feed.h"
#include "portbios/wire/frame_io.h"

namespace portbios::monitor {

class FeedConnection {
public:
    // Subscribed to `ports` (words as `portbiosd status` takes them, none
    // for all); nullopt with the reason in `error`.
    static std::optional<FeedConnection> Open(const std::string& socket_path,
                                              const std::vector<std::string>& ports,
                                              std::string& error);

    int fd() const { return fd_.get(); }

    enum class Read { Messages, Nothing, Ended };
    // What the socket holds now, without waiting: whole frames' messages
    // appended to `messages`. The first call also gives the daemon's first
    // frame (every row), read in Open: call it once before waiting. Ended (with `error` set) when
    // the daemon went or sent what does not decode.
    Read ReadAvailable(std::vector<feed::Message>& messages, std::string& error);

private:
    explicit FeedConnection(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
    wire::FrameBuffer input_;
    wire::MessageJoiner joiner_;  // a block of lines larger than one frame
};

// How often a link whose daemon went tries to subscribe again: soon enough
// that a daemon started again is watched before its first programs have
// done much, and one connect a quarter second costs nothing.
inline constexpr std::chrono::milliseconds kSubscribeAgainInterval{250};

// The feed kept over a daemon's going: once the connection ends the link
// waits, and subscribes again (to the same ports) when a daemon serves the
// socket again. It waits on no one: the view polls its descriptor while
// it has one, and calls TryAgain once NextTry has come.
class FeedLink {
public:
    FeedLink(std::string socket_path, std::vector<std::string> ports, FeedConnection connection)
        : socket_path_(std::move(socket_path)),
          ports_(std::move(ports)),
          connection_(std::move(connection)) {}

    // The connection's descriptor; -1 while waiting (poll passes over it).
    int fd() const { return connection_ ? connection_->fd() : -1; }
    bool waiting() const { return !connection_.has_value(); }
    // Why the last connection ended.
    const std::string& why() const { return why_; }

    enum class Read { Messages, Nothing, Gone };
    // FeedConnection::ReadAvailable; Gone once, when the daemon went (the
    // link then waits).
    Read ReadAvailable(std::vector<feed::Message>& messages,
                       std::chrono::steady_clock::time_point now);

    // While waiting: when the next try is due.
    std::chrono::steady_clock::time_point NextTry() const { return next_try_; }
    // Subscribes again when the try is due and a daemon serves the socket:
    // true then, with the daemon's first frame (every row) in `messages`.
    bool TryAgain(std::vector<feed::Message>& messages, std::chrono::steady_clock::time_point now);

private:
    std::string socket_path_;
    std::vector<std::string> ports_;
    std::optional<FeedConnection> connection_;
    std::string why_;
    std::chrono::steady_clock::time_point next_try_{};
};

}  // namespace portbios::monitor
