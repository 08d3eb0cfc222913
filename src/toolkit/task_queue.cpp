/*
 * Worker threads share one queue and a stop flag under one mutex: post() appends and wakes a
 * worker, serve() takes from the front, and the destructor sets the flag, wakes all and joins.
 */
#include "toolkit/task_queue.h"

namespace qf {

TaskQueue::TaskQueue(Options options)
    : m_options(options)
{
    m_threads.reserve(m_options.threads);
    for (std::size_t i = 0; i < m_options.threads; ++i)
        m_threads.emplace_back([this] { serve(); });
}

TaskQueue::~TaskQueue()
{
    {
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
        if (m_options.at_end == AtEnd::DropQueued)
            m_queue.clear();
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

bool TaskQueue::post(std::function<void()> task)
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_stopping || m_queue.size() >= m_options.capacity)
            return false;
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

void TaskQueue::serve()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // An empty queue here means stopping, so tasks left queued still run before the thread
            // returns.
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs unlocked, so other workers can proceed and a task may itself call post().
        task();
    }
}

} // namespace qf
