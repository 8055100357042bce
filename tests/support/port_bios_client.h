// A plain client of a port BIOS socket, for tests that call it directly:
// one request at a time, each answer awaited with a bound.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "portbios/wire/protocol.h"
#include "tests/support/process.h"

namespace rig {

class PortBiosClient {
public:
    explicit PortBiosClient(const std::string& socket_path);
    ~PortBiosClient();
    PortBiosClient(const PortBiosClient&) = delete;
    PortBiosClient& operator=(const PortBiosClient&) = delete;

    bool Connected() const { return fd_ >= 0; }

    // The reply to one interrupt call; nullopt when the connection fails, the
    // answer does not come within the bound or does not decode.
    std::optional<portbios::wire::CallReply> Call(const portbios::wire::CallRequest& request,
                                                  int timeout_ms = kWaitBoundMs);
    // Registers in, registers out, as a program named "rig" would call.
    std::optional<portbios::wire::CpuRegisters> Call(const portbios::wire::CpuRegisters& regs,
                                                     int timeout_ms = kWaitBoundMs);
    std::optional<portbios::wire::PeekReply> Peek(std::uint32_t linear, std::uint16_t length,
                                                  int timeout_ms = kWaitBoundMs);

    // Raw bytes, for tests of malformed frames.
    bool SendRaw(std::span<const std::uint8_t> bytes);
    // True when the server closed the connection within the bound.
    bool ClosedByPeer(int timeout_ms = kWaitBoundMs);

private:
    int fd_ = -1;
};

// AX after one call of `ax` on port `dx`, over a connection of its own;
// nullopt when it is not answered.
std::optional<std::uint16_t> CallAx(const std::string& socket_path, std::uint16_t ax,
                                    std::uint16_t dx = 0);
// Waits, bounded, until `count` bytes wait in port `dx`'s receive buffer
// (function 0x0A).
bool ReceiveBufferHolds(const std::string& socket_path, std::uint16_t count, std::uint16_t dx = 0);

}  // namespace rig
