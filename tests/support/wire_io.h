// Frames of the port BIOS protocol on Unix-domain stream sockets, for the
// rig's two ends: the test port BIOS and a plain client.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "portbios/wire/frame_io.h"
#include "portbios/wire/protocol.h"

namespace rig {

using ReceivedFrame = portbios::wire::ReceivedFrame;

// Writes every byte (no SIGPIPE); false when the peer has gone.
inline bool SendAll(int fd, std::span<const std::uint8_t> bytes) {
    return portbios::wire::SendAll(fd, bytes).ok();
}

// Reads one frame within `timeout_ms`; nullopt on end of stream, error,
// time-out or a frame that does not decode. Bytes past the frame are not
// kept: for a peer that answers one request at a time.
std::optional<ReceivedFrame> ReceiveFrame(int fd, int timeout_ms);

// A connected socket (close-on-exec), or -1 with errno set.
int ConnectUnix(const std::string& path);

// A listening socket bound at `path` (close-on-exec), or -1 with errno set.
int ListenUnix(const std::string& path);

}  // namespace rig
