#include "portbios/wire/daemon_start.h"

#include <unistd.h>

#include <cerrno>

namespace portbios::wire {

std::vector<std::string> StartWords(const std::string& executable, const StartRequest& request) {
    std::vector<std::string> words = {executable,
                                      std::string(start_option::kSocket),
                                      request.socket_path,
                                      std::string(start_option::kReadyFd),
                                      std::to_string(kReadyFd),
                                      std::string(start_option::kStartedBy),
                                      request.started_by};
    if (!request.config.empty()) {
        words.insert(words.end(), {std::string(start_option::kConfig), request.config});
    }
    return words;
}

void SendStartNotice(int fd, StartNotice notice) {
    const char byte = static_cast<char>(notice);
    ssize_t count = 0;
    do {
        count = write(fd, &byte, 1);
    } while (count < 0 && errno == EINTR);
}

std::optional<StartNotice> ReceiveStartNotice(int fd) {
    char byte = 0;
    ssize_t count = 0;
    do {
        count = read(fd, &byte, 1);
    } while (count < 0 && errno == EINTR);
    if (count != 1) return std::nullopt;
    switch (static_cast<StartNotice>(byte)) {
        case StartNotice::Ready:
            return StartNotice::Ready;
        case StartNotice::AlreadyServed:
            return StartNotice::AlreadyServed;
    }
    return std::nullopt;
}

std::string LastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace portbios::wire
