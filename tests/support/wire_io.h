// Frames of the port BIOS protocol on Unix-domain stream sockets, for the
// rig's two ends: the test port BIOS and a plain client.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "portbios/protocol.h"

namespace rig {

struct ReceivedFrame {
    portbios::wire::Header header;
    std::vector<std::uint8_t> payload;
};

enum class Extract { NeedMore, Frame, Malformed };

// Takes one whole frame off the front of `buffer` when it holds one.
Extract ExtractFrame(std::vector<std::uint8_t>& buffer, ReceivedFrame& frame);

// Writes every byte (no SIGPIPE); false when the peer has gone.
bool SendAll(int fd, std::span<const std::uint8_t> bytes);

// Reads one frame within `timeout_ms`; nullopt on end of stream, error,
// time-out or a frame that does not decode.
std::optional<ReceivedFrame> ReceiveFrame(int fd, int timeout_ms);

// A connected socket (close-on-exec), or -1 with errno set.
int ConnectUnix(const std::string& path);

// A listening socket bound at `path` (close-on-exec), or -1 with errno set.
int ListenUnix(const std::string& path);

}  // namespace rig
