/*
 * Runs submitted tasks on a fixed set of threads that share one mutex-guarded queue, taken from
 * the front.
 */
#include "toolkit/worker_pool.h"

namespace qf {

WorkerPool::WorkerPool(std::size_t threads)
{
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

bool WorkerPool::submit(std::function<void()> task)
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_stopping)
            return false;
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

void WorkerPool::work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Testing the queue rather than m_stopping lets a stopping worker drain what is left
            // before it returns.
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs with the lock released, so submit() and the other workers are not held up.
        task();
    }
}

} // namespace qf
