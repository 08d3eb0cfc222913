#pragma once

// The one thread of an external opener, shared by the backends: requests run there in order, so
// no caller waits for a program launch, the file system or a file manager, and each outcome goes
// to the request's callback on that thread.

#include "toolkit/platform/external_opener.h"
#include "toolkit/task_queue.h"

#include <cstddef>
#include <functional>

namespace qf {

class OpenerQueue {
public:
    using Job = std::function<Result<void>()>;

    // Any thread; returns at once. `done`, when given, receives the job's outcome, or at once an
    // error when too many requests are already waiting.
    void enqueue(Job, OpenDone done);

private:
    // Far more than the opener service lets through; a queue this long means nobody is served.
    static constexpr std::size_t max_queued = 64;
    // Destroying the queue drops the requests still queued and waits for the one in progress.
    TaskQueue m_queue { TaskQueue::Options { .capacity = max_queued, .at_end = TaskQueue::AtEnd::DropQueued } };
};

} // namespace qf
