#include "tests/support/port_bios_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/eventually.h"
#include "tests/support/wire_io.h"

namespace rig {

namespace wire = portbios::wire;

PortBiosClient::PortBiosClient(const std::string& socket_path) : fd_(ConnectUnix(socket_path)) {}

PortBiosClient::~PortBiosClient() {
    if (fd_ >= 0) close(fd_);
}

std::optional<wire::CallReply> PortBiosClient::Call(const wire::CallRequest& request,
                                                    int timeout_ms) {
    if (fd_ < 0) return std::nullopt;
    if (!SendRaw(
            wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(request)))) {
        return std::nullopt;
    }
    std::optional<ReceivedFrame> frame = ReceiveFrame(fd_, timeout_ms);
    // An answer of another kind or with another status gives nullopt too, so a caller cannot tell
    // a refusal from a timeout.
    if (!frame || frame->header.kind != wire::Kind::Call ||
        frame->header.status != wire::Status::Ok) {
        return std::nullopt;
    }
    return wire::DecodeCallReply(frame->payload);
}

std::optional<wire::CpuRegisters> PortBiosClient::Call(const wire::CpuRegisters& regs,
                                                       int timeout_ms) {
    wire::CallRequest request;
    request.program = "rig";
    request.regs = regs;
    std::optional<wire::CallReply> reply = Call(request, timeout_ms);
    if (!reply) return std::nullopt;
    return reply->regs;
}

std::optional<wire::PeekReply> PortBiosClient::Peek(std::uint32_t linear, std::uint16_t length,
                                                    int timeout_ms) {
    if (fd_ < 0) return std::nullopt;
    if (!SendRaw(wire::Frame(wire::Kind::Peek, wire::Status::Ok,
                             wire::EncodePeekRequest({linear, length})))) {
        return std::nullopt;
    }
    std::optional<ReceivedFrame> frame = ReceiveFrame(fd_, timeout_ms);
    if (!frame || frame->header.kind != wire::Kind::Peek ||
        frame->header.status != wire::Status::Ok) {
        return std::nullopt;
    }
    return wire::DecodePeekReply(frame->payload);
}

bool PortBiosClient::SendRaw(std::span<const std::uint8_t> bytes) {
    return fd_ >= 0 && SendAll(fd_, bytes);
}

// A connection that was never made counts as closed. Otherwise one byte is read: 0 means end of
// stream and a reset counts too, while data means not closed. That byte is consumed, so a frame
// read afterwards would start one byte late.
bool PortBiosClient::ClosedByPeer(int timeout_ms) {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    while (true) {
        int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        std::uint8_t byte = 0;
        ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
}

std::optional<std::uint16_t> CallAx(const std::string& socket_path, std::uint16_t ax,
                                    std::uint16_t dx) {
    PortBiosClient link(socket_path);
    const std::optional<wire::CpuRegisters> out = link.Call(wire::CpuRegisters{.ax = ax, .dx = dx});
    if (!out) return std::nullopt;
    return out->ax;
}

bool ReceiveBufferHolds(const std::string& socket_path, std::uint16_t count, std::uint16_t dx) {
    return Eventually(
        [&] { return CallAx(socket_path, 0x0A00, dx) == std::optional<std::uint16_t>(count); });
}

}  // namespace rig
