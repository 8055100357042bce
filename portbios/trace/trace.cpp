#include "portbios/trace/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace portbios {

std::unique_ptr<Trace> Trace::Open(const std::string& path, std::string& error) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid()) {
        error = "cannot open the trace " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<Trace>(std::move(fd));
}

void Trace::Session(std::string_view type, std::int64_t pid, std::string_view socket) {
    Write(SessionRecord(type, pid, socket, StampOf(std::chrono::steady_clock::now())));
}

void Trace::Write(std::string line) {
    if (failed_) return;
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t count = write(fd_.get(), line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            std::fprintf(stderr, "portbiosd: cannot write the trace, it stops here: %s\n",
                         count < 0 ? std::strerror(errno) : "nothing written");
            failed_ = true;
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace portbios
