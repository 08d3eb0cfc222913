#pragma once

// A small pool of worker threads for bridge commands. Tasks run in no fixed order across workers;
// the destructor finishes the queued tasks and joins.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qf {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;

    // Any thread. Returns false, dropping the task, once the pool is stopping.
    bool submit(std::function<void()>);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping { false };
    std::vector<std::thread> m_threads;
};

} // namespace qf
