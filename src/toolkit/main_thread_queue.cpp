#include "toolkit/main_thread_queue.h"

#include <utility>

namespace qf {

MainThreadQueue::MainThreadQueue(Waker waker)
    : m_waker(std::move(waker))
{
}

bool MainThreadQueue::post(Task task)
{
    std::scoped_lock lock(m_mutex);
    if (m_closed)
        return false;
    // Waking before queueing under one lock: a drain cannot slip in between, and a failed wake-up
    // leaves nothing behind that no drain would ever come for.
    if (m_waker && !m_wake_pending) {
        if (!m_waker())
            return false;
        m_wake_pending = true;
    }
    m_tasks.push_back(std::move(task));
    return true;
}

void MainThreadQueue::drain()
{
    std::deque<Task> batch;
    {
        std::scoped_lock lock(m_mutex);
        batch.swap(m_tasks);
        m_wake_pending = false;
    }
    for (auto& task : batch) {
        if (m_closed)
            break;
        task();
    }
}

void MainThreadQueue::close()
{
    std::deque<Task> dropped;
    std::scoped_lock lock(m_mutex);
    m_closed = true;
    dropped.swap(m_tasks);
}

Result<void> MainThreadQueue::hand_over(Sink const& sink)
{
    std::deque<Task> tasks;
    {
        std::scoped_lock lock(m_mutex);
        m_closed = true;
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) {
        if (!sink(std::move(task)))
            return make_error("the event loop refused a task posted before it existed");
    }
    return {};
}

} // namespace qf
