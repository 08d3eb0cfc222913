#pragma once

// Threads of their own that take tasks from one queue in posting order. With one thread it is a
// serial queue: what a backend uses where a system call may block (a session bus, a program
// launch), so that no caller waits for it. With several it is the bridge's worker pool, whose
// tasks then finish in no fixed order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace qf {

class TaskQueue {
public:
    // What the destructor does with tasks still queued: run them all, or drop them.
    enum class AtEnd : unsigned char { RunQueued, DropQueued };

    struct Options {
        std::size_t threads { 1 };
        // At most this many tasks wait at once.
        std::size_t capacity { std::numeric_limits<std::size_t>::max() };
        AtEnd at_end { AtEnd::RunQueued };
    };

    explicit TaskQueue(Options);
    // Runs or drops what is queued (AtEnd), waits for the tasks in progress and joins the threads.
    ~TaskQueue();
    TaskQueue(TaskQueue const&) = delete;
    TaskQueue& operator=(TaskQueue const&) = delete;

    // Any thread. Returns false, dropping the task, when the queue is full or ending.
    [[nodiscard]] bool post(std::function<void()>);

private:
    void serve();

    Options m_options;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping { false };
    std::vector<std::thread> m_threads; // last: they start serving once everything above exists
};

} // namespace qf
