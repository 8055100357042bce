// A bounded writer (base/bounded_writer.h) in the loop's wait while lines
// wait for its reader, and out of it while none waits: the trace and the
// log on standard error are written so. The writer is told when its
// descriptor takes more; the owner calls Sync after each write and after
// the writer took another descriptor.
#pragma once

#include "portbios/base/bounded_writer.h"

namespace portbios {

class EventLoop;  // event_loop.h

class WriterWatch {
public:
    explicit WriterWatch(BoundedWriter& writer) : writer_(writer) {}
    ~WriterWatch() { Detach(); }
    WriterWatch(const WriterWatch&) = delete;
    WriterWatch& operator=(const WriterWatch&) = delete;

    // Waits in `loop` from now on; without a loop, what waits goes only
    // when the next line comes.
    void Attach(EventLoop& loop);
    void Detach();
    // In the wait or out of it, as the writer now stands.
    void Sync();

private:
    void Unwatch();

    BoundedWriter& writer_;
    EventLoop* loop_ = nullptr;
    int watched_fd_ = -1;  // in the loop's wait
};

}  // namespace portbios
