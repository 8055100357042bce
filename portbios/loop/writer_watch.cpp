/*
 * Sync matches the descriptor watched in the loop to the one the writer waits on; attaching,
 * detaching and readiness all lead to it or to Unwatch.
 */
#include "portbios/loop/writer_watch.h"

#include "portbios/loop/event_loop.h"

namespace portbios {

void WriterWatch::Attach(EventLoop& loop) {
    Detach();
    loop_ = &loop;
    Sync();
}

void WriterWatch::Detach() {
    Unwatch();
    loop_ = nullptr;
}

void WriterWatch::Sync() {
    const int fd = loop_ != nullptr ? writer_.WaitingFd() : -1;
    if (fd == watched_fd_) return;
    Unwatch();
    if (fd < 0) return;
    watched_fd_ = fd;
    loop_->Add(watched_fd_, {.read = false, .write = true}, [this](IoReady, TimePoint) {
        writer_.OnReady();
        // OnReady may leave nothing waiting, so the watch is settled again here.
        Sync();
    });
}

void WriterWatch::Unwatch() {
    if (watched_fd_ < 0) return;
    loop_->Remove(watched_fd_);
    watched_fd_ = -1;
}

}  // namespace portbios
