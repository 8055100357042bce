// The yardstick for a program's start: a minimal C++ program that connects
// to $PORTBIOS_SOCKET, makes one call (the driver summary, as svc0601 does),
// reads the answer and exits.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "portbios/wire/protocol.h"
#include "portbios/wire/unix_address.h"

namespace wire = portbios::wire;

namespace {

// Loops because a stream socket may hand over fewer bytes than asked for. False means an error or
// a peer that closed early; a size of zero succeeds without reading, as for an empty payload.
bool ReadExactly(int fd, std::uint8_t* into, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
        ssize_t count = read(fd, into + got, size - got);
        if (count <= 0) return false;
        got += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

int main() {
    const char* path = std::getenv("PORTBIOS_SOCKET");
    // Exit code 2 sets a missing variable apart from the failures below, which give 1.
    if (path == nullptr) return 2;
    const std::optional<sockaddr_un> address = portbios::wire::UnixAddress(path);
    if (!address) return 1;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return 1;
    wire::CallRequest request;
    request.program = "minimal";
    request.regs.ax = 0x0601;
    const std::vector<std::uint8_t> frame =
        wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(request));
    if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 1;
    std::uint8_t header[wire::kHeaderBytes];
    // The header comes first because its fixed size is known, while the payload's size is known
    // only once it is decoded.
    if (!ReadExactly(fd, header, sizeof header)) return 1;
    const std::optional<wire::Header> decoded = wire::DecodeHeader(header);
    if (!decoded) return 1;
    std::vector<std::uint8_t> payload(decoded->length);
    // The payload is read whole but not decoded, so exit code 0 says that a complete frame
    // arrived, not that the call succeeded.
    if (!ReadExactly(fd, payload.data(), payload.size())) return 1;
    close(fd);
    return 0;
}
