#include "portbios/trace/trace.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "portbios/base/log.h"
#include "portbios/base/private_file.h"

namespace portbios {
namespace {

std::string Refused(const std::string& path, const std::string& why) {
    return "cannot open the trace " + path + ": " + why;
}

// The file at `path`, by the rules of Open.
UniqueFd OpenTraceFile(const std::string& path, std::string& error) {
    std::string why;
    UniqueFd fd = OpenPrivateFile(path, why);
    if (!fd.valid()) error = Refused(path, why);
    return fd;
}

}  // namespace

std::unique_ptr<Trace> Trace::Open(const std::string& path, std::string& error) {
    if (path == "-") {
        std::string why;
        UniqueFd fd = OwnWriterOnto(STDOUT_FILENO, why);
        if (!fd.valid()) {
            error = Refused("on standard output", why);
            return nullptr;
        }
        return std::make_unique<Trace>(std::move(fd));
    }
    // The daemon leaves this directory when it detaches; the path is to
    // mean the same file when the trace is opened again.
    std::string absolute = path;
    if (absolute.front() != '/') {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            error = Refused(path,
                            std::string("the current folder is unknown: ") + std::strerror(errno));
            return nullptr;
        }
        absolute = std::string(here) + "/" + path;
    }
    UniqueFd fd = OpenTraceFile(absolute, error);
    if (!fd.valid()) return nullptr;
    auto trace = std::make_unique<Trace>(std::move(fd));
    trace->path_ = std::move(absolute);
    return trace;
}

Trace::Trace(UniqueFd fd, std::size_t buffer_bytes)
    : writer_(
          std::move(fd), buffer_bytes,
          [](std::uint64_t dropped) {
              return DroppedRecord(dropped, StampOf(std::chrono::steady_clock::now()));
          },
          [](const std::string& reason) { Log("the trace stops here: %s", reason.c_str()); }) {}

Trace::~Trace() {
    Detach();
}

void Trace::Attach(EventLoop& loop) {
    watch_.Attach(loop);
}

void Trace::Detach() {
    watch_.Detach();
}

void Trace::Write(const std::string& record) {
    writer_.Write(record);
    watch_.Sync();
}

bool Trace::Reopen(std::string& error) {
    if (path_.empty()) return true;
    UniqueFd fd = OpenTraceFile(path_, error);
    if (!fd.valid()) return false;
    writer_.Take(std::move(fd));
    watch_.Sync();
    return true;
}

void Trace::Session(std::string_view type, std::int64_t pid, std::string_view socket) {
    Write(SessionRecord(type, pid, socket, StampOf(std::chrono::steady_clock::now())));
}

void Trace::Finish(int limit_ms) {
    watch_.Detach();
    writer_.Finish(limit_ms);
}

}  // namespace portbios
