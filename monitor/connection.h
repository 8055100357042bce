// The monitor's link to the daemon: one connection on the daemon's socket
// (opened as every program opens it, portbios/wire/client.h), a Subscribe
// frame naming the ports to watch, and then the daemon's feed frames as they
// come. The monitor starts no daemon.
#pragma once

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

}  // namespace portbios::monitor
