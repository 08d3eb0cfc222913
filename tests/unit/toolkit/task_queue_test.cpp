/*
 * Checks that a one-thread task queue runs tasks in posting order, and that its capacity limits
 * the tasks still waiting, not the one running. Each test keeps the queue in an inner scope and
 * reads the results after it, because the destructor, set to RunQueued, is what finishes the
 * waiting tasks.
 */
#include "toolkit/task_queue.h"

#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace qf {
namespace {

// Holds the queue's thread inside a task until released, so the queue's state is known.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released { release.get_future().share() };
};

void block_on(TaskQueue& queue, Gate& gate)
{
    // The task keeps a reference to the gate, so the gate must be declared before the queue and
    // outlive it.
    ASSERT_TRUE(queue.post([&gate, released = gate.released] {
        gate.entered.set_value();
        released.wait();
    }));
    // Once this returns, the blocking task occupies the thread and no longer takes a waiting
    // place.
    gate.entered.get_future().wait();
}

TEST(TaskQueue, one_thread_runs_tasks_one_at_a_time_in_posting_order)
{
    std::mutex mutex;
    std::vector<int> order;
    {
        TaskQueue queue({ .threads = 1, .capacity = 16, .at_end = TaskQueue::AtEnd::RunQueued });
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(queue.post([&, i] {
                std::scoped_lock lock(mutex);
                order.push_back(i);
            }));
    }
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
}

TEST(TaskQueue, a_full_queue_refuses_and_what_waits_still_runs_at_the_end)
{
    int ran = 0;
    Gate gate;
    {
        TaskQueue queue({ .threads = 1, .capacity = 2, .at_end = TaskQueue::AtEnd::RunQueued });
        block_on(queue, gate);
        EXPECT_TRUE(queue.post([&] { ++ran; }));
        EXPECT_TRUE(queue.post([&] { ++ran; }));
        EXPECT_FALSE(queue.post([&] { ++ran; })) << "a third waiting task exceeds the capacity";
        gate.release.set_value();
    }
    EXPECT_EQ(ran, 2);
}

} // namespace
} // namespace qf
