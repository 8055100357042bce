// A bare far end for round trips: another process on a Unix socket pair that
// reads a request of a fixed size and writes a fixed answer, as often as it
// is asked. The yardstick of a program's call to the port BIOS: the same
// bytes cross between two processes, with nothing done between.
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "portbios/wire/protocol.h"

namespace bench {

class EchoPeer {
public:
    // The frames of a call that `program` makes with these registers and no
    // buffers, so that the sizes are those of the real call.
    EchoPeer(const std::string& program, const portbios::wire::CpuRegisters& regs) {
        namespace wire = portbios::wire;
        wire::CallRequest request;
        request.program = program;
        request.regs = regs;
        ask_ = wire::Frame(wire::Kind::Call, wire::Status::Ok, wire::EncodeCallRequest(request));
        answer_ = wire::Frame(wire::Kind::Call, wire::Status::Ok,
                              wire::EncodeCallReply({.regs = regs, .writes = {}}));
        back_.resize(answer_.size());
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(pair[0]);
            Serve(pair[1]);
        }
        close(pair[1]);
        fd_ = pid_ > 0 ? pair[0] : -1;
        if (fd_ < 0) close(pair[0]);
    }
    ~EchoPeer() {
        if (fd_ >= 0) close(fd_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    bool ok() const { return fd_ >= 0; }
    pid_t pid() const { return pid_; }

    // One request out, its answer back; false once the far end is gone.
    bool RoundTrip() {
        return write(fd_, ask_.data(), ask_.size()) == static_cast<ssize_t>(ask_.size()) &&
               ReadExactly(fd_, back_.data(), back_.size());
    }

private:
    static bool ReadExactly(int fd, std::uint8_t* into, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            ssize_t count = read(fd, into + got, size - got);
            if (count <= 0) return false;
            got += static_cast<std::size_t>(count);
        }
        return true;
    }

    [[noreturn]] void Serve(int fd) {
        std::vector<std::uint8_t> in(ask_.size());
        while (ReadExactly(fd, in.data(), in.size())) {
            if (write(fd, answer_.data(), answer_.size()) < 0) break;
        }
        _exit(0);
    }

    std::vector<std::uint8_t> ask_;
    std::vector<std::uint8_t> answer_;
    std::vector<std::uint8_t> back_;
    pid_t pid_ = -1;
    int fd_ = -1;
};

}  // namespace bench
