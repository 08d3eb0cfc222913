/*
 * Exercises a queue that carries tasks from other threads to the one that drains it, with a fake
 * loop in place of the platform's. A post stores a task and, if no wake-up is outstanding, calls
 * the loop's waker; the loop answers that wake-up with one drain, which runs the waiting batch in
 * posting order. A close or a failed wake-up destroys tasks instead of running them, which the
 * tests see through a shared pointer that the task captures. A queue built without a waker just
 * holds its tasks until they are handed to another queue.
 */
#include "toolkit/main_thread_queue.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qf {
namespace {

// Stands in for a backend's loop. A wake-up asks for one later drain, as a GLib idle source or a
// message posted to a window does; the waker is called under the queue's lock and only when no
// wake-up is outstanding (main_thread_queue.h), which the loop checks.
struct FakeLoop {
    // Guards the counters and flags below, because wake() runs on whichever thread posts. Tests
    // with a single thread read and set them without it.
    std::mutex mutex;
    std::condition_variable woken;
    int outstanding { 0 };
    int wake_ups { 0 };
    bool refuse { false };
    bool overlapped { false }; // a wake-up was asked for while one was outstanding

    // Declared last on purpose: the waker uses the mutex, the condition variable and the counters
    // through this, so they must be built before the queue and destroyed after it.
    MainThreadQueue queue { [this] { return wake(); } };

    bool wake()
    {
        std::scoped_lock lock(mutex);
        // A refused wake-up leaves both counters alone, so wake_ups counts the granted ones.
        if (refuse)
            return false;
        // Tested before the increment, or the first wake-up would count as overlapping itself.
        // Once set, the flag stays set, so a test can look at it at the end.
        overlapped = overlapped || outstanding > 0;
        ++outstanding;
        ++wake_ups;
        woken.notify_one();
        return true;
    }

    // One drain for an outstanding wake-up; false when there is none.
    bool run_once()
    {
        {
            // The lock ends before drain(). A post takes the queue's lock first and this mutex
            // second, so entering the queue with the mutex held would reverse that order and could
            // deadlock, and a task that posts would lock the mutex twice on one thread.
            std::scoped_lock lock(mutex);
            if (outstanding == 0)
                return false;
            // Taken off before the drain, so that a wake-up asked for by a running task counts as
            // a new one and not as an overlap.
            --outstanding;
        }
        queue.drain();
        return true;
    }
};

// A value that a task holds, to see when the task is destroyed.
struct Token {
    std::shared_ptr<int> held { std::make_shared<int>(0) };
    // Initialised from held, so it must come after it. It expires once the test has reset held and
    // the last task with a copy is gone.
    std::weak_ptr<int> watch { held };
    [[nodiscard]] bool destroyed() const { return watch.expired(); }
};

TEST(MainThreadQueue, tasks_run_only_when_drained_in_posting_order_and_one_wake_up_serves_them_all)
{
    FakeLoop loop;
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(loop.queue.post([&ran, i] { ran.push_back(i); }));
    EXPECT_TRUE(ran.empty()) << "posting never runs a task on the posting thread";
    EXPECT_EQ(loop.wake_ups, 1);

    ASSERT_TRUE(loop.run_once());
    EXPECT_EQ(ran, (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_FALSE(loop.run_once()) << "an empty queue asks for no further drain";

    ASSERT_TRUE(loop.queue.post([&ran] { ran.push_back(5); }));
    EXPECT_EQ(loop.wake_ups, 2) << "after a drain the next post wakes the loop again";
}

TEST(MainThreadQueue, tasks_from_many_threads_keep_each_thread_s_order_and_none_is_lost)
{
    FakeLoop loop;
    constexpr int threads = 4;
    constexpr int per_thread = 5000;
    std::vector<int> last_seen(threads, -1); // main thread only
    int ran = 0;
    bool in_order = true;
    // Written by the posting threads under loop.mutex and read after they are joined.
    bool refused = false;
    std::thread::id const main_thread = std::this_thread::get_id();
    bool on_main_thread = true;

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // t and i are copied because the task runs after the loop has moved on; the locals
                // taken by reference outlive it, since the tasks run in this function's own
                // drains.
                bool const posted = loop.queue.post([&, t, i] {
                    on_main_thread = on_main_thread && std::this_thread::get_id() == main_thread;
                    // Each thread's numbers must arrive without a gap: its first task has i = 0
                    // and finds the initial -1, which equals 0 - 1.
                    in_order = in_order && last_seen[static_cast<std::size_t>(t)] == i - 1;
                    last_seen[static_cast<std::size_t>(t)] = i;
                    ++ran;
                });
                if (!posted) {
                    std::scoped_lock lock(loop.mutex);
                    refused = true;
                    return;
                }
            }
        });
    }
    // A lost task would keep the count below 20000 for good; the time limit turns that into a
    // failed expectation instead of a hang.
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ran < threads * per_thread && std::chrono::steady_clock::now() < give_up) {
        {
            std::unique_lock lock(loop.mutex);
            // The predicate catches a wake-up that came before the wait began. After a timeout
            // run_once() finds nothing to do and the outer loop checks its deadline again.
            loop.woken.wait_for(lock, std::chrono::milliseconds(50), [&] { return loop.outstanding > 0; });
        }
        loop.run_once();
    }
    for (auto& poster : posters)
        poster.join();

    EXPECT_FALSE(refused);
    EXPECT_EQ(ran, threads * per_thread);
    EXPECT_TRUE(in_order);
    EXPECT_TRUE(on_main_thread);
    EXPECT_FALSE(loop.overlapped) << "the waker is asked only when no wake-up is outstanding";
}

TEST(MainThreadQueue, a_task_posted_by_a_running_task_runs_after_the_others_in_a_later_drain)
{
    FakeLoop loop;
    std::vector<std::string> ran;
    // The inner post happens while the batch is being drained, so it must neither deadlock on the
    // queue's lock nor join the batch that is running.
    ASSERT_TRUE(loop.queue.post([&] {
        ran.emplace_back("first");
        EXPECT_TRUE(loop.queue.post([&] { ran.emplace_back("posted by first"); }));
    }));
    ASSERT_TRUE(loop.queue.post([&] { ran.emplace_back("second"); }));

    ASSERT_TRUE(loop.run_once());
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "second" }));
    ASSERT_TRUE(loop.run_once()) << "the post from inside the drain woke the loop again";
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "second", "posted by first" }));
    EXPECT_FALSE(loop.overlapped);
}

TEST(MainThreadQueue, after_close_nothing_queued_runs_and_every_post_is_refused)
{
    FakeLoop loop;
    Token queued;
    bool ran = false;
    ASSERT_TRUE(loop.queue.post([&ran, held = queued.held] { ran = true; }));
    ASSERT_TRUE(loop.queue.post([&ran, held = queued.held] { ran = true; }));
    // The test drops its own reference, so the two queued tasks are the last owners and
    // destroyed() needs both of them gone.
    queued.held.reset();

    loop.queue.close();
    EXPECT_TRUE(queued.destroyed()) << "a worker waiting for a queued task learns at close, not at the next drain";

    Token late;
    EXPECT_FALSE(loop.queue.post([&ran, held = late.held] { ran = true; }));
    late.held.reset();
    EXPECT_TRUE(late.destroyed());
    loop.run_once(); // the wake-up of the first post still arrives
    EXPECT_FALSE(ran);
}

TEST(MainThreadQueue, a_task_that_closes_the_queue_finishes_and_the_tasks_behind_it_never_run)
{
    FakeLoop loop;
    std::vector<std::string> ran;
    // Starts as true, so that the false expected below can come only from the refused post.
    bool posted_after_close = true;
    ASSERT_TRUE(loop.queue.post([&] {
        // The task goes on using its captures after this call, so closing must not destroy the
        // task that is running.
        loop.queue.close();
        ran.emplace_back("closing");
        posted_after_close = loop.queue.post([&] { ran.emplace_back("posted after close"); });
    }));
    Token behind;
    ASSERT_TRUE(loop.queue.post([&ran, held = behind.held] { ran.emplace_back("behind"); }));
    behind.held.reset();

    ASSERT_TRUE(loop.run_once());
    EXPECT_EQ(ran, (std::vector<std::string> { "closing" }));
    EXPECT_FALSE(posted_after_close);
    EXPECT_TRUE(behind.destroyed()) << "the rest of the batch goes when the drain returns";
    // The second post found a wake-up outstanding and asked for none, and the post after the close
    // was refused, so the one drain used up the only wake-up.
    EXPECT_FALSE(loop.run_once());
}

TEST(MainThreadQueue, a_post_whose_wake_up_fails_is_refused_and_the_next_post_wakes_again)
{
    FakeLoop loop;
    loop.refuse = true;
    Token refused;
    bool refused_ran = false;
    EXPECT_FALSE(loop.queue.post([&refused_ran, held = refused.held] { refused_ran = true; }));
    refused.held.reset();
    EXPECT_TRUE(refused.destroyed()) << "a task that no drain will come for is not kept";

    // The failed wake-up must not be remembered as outstanding: the next post would then skip the
    // waker, and run_once() would find no drain to do.
    loop.refuse = false;
    bool accepted_ran = false;
    ASSERT_TRUE(loop.queue.post([&accepted_ran] { accepted_ran = true; }));
    ASSERT_TRUE(loop.run_once());
    EXPECT_TRUE(accepted_ran);
    EXPECT_FALSE(refused_ran);
}

TEST(MainThreadQueue, without_a_waker_tasks_wait_for_hand_over_in_order_and_the_queue_closes)
{
    MainThreadQueue early;
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(early.post([&ran, i] { ran.push_back(i); }));
    EXPECT_TRUE(ran.empty());

    FakeLoop loop;
    // The sink passes on the answer of the other queue's post, so a refusal there would make the
    // whole hand-over fail.
    auto handed = early.hand_over([&loop](MainThreadQueue::Task task) { return loop.queue.post(std::move(task)); });
    ASSERT_TRUE(handed) << handed.error().message;
    EXPECT_FALSE(early.post([] {})) << "what is handed over is posted to the new loop, not here";
    ASSERT_TRUE(loop.run_once());
    EXPECT_EQ(ran, (std::vector<int> { 0, 1, 2 }));
}

TEST(MainThreadQueue, a_refused_hand_over_fails_and_drops_the_tasks_behind_the_refused_one)
{
    MainThreadQueue early;
    Token first;
    Token second;
    ASSERT_TRUE(early.post([held = first.held] {}));
    ASSERT_TRUE(early.post([held = second.held] {}));
    first.held.reset();
    second.held.reset();

    std::vector<MainThreadQueue::Task> taken;
    // Takes the first task and refuses the second, which splits the batch between the sink and the
    // queue.
    auto handed = early.hand_over([&taken](MainThreadQueue::Task task) {
        if (!taken.empty())
            return false;
        taken.push_back(std::move(task));
        return true;
    });
    EXPECT_FALSE(handed);
    EXPECT_FALSE(first.destroyed()) << "the task taken before the refusal is the sink's";
    EXPECT_TRUE(second.destroyed());
}

TEST(MainThreadQueue, closed_before_hand_over_hands_over_nothing)
{
    MainThreadQueue early;
    Token queued;
    ASSERT_TRUE(early.post([held = queued.held] {}));
    queued.held.reset();
    early.close();
    EXPECT_TRUE(queued.destroyed());

    int given = 0;
    // The sink would accept whatever it got, so success together with a count of 0 shows that it
    // was not called.
    EXPECT_TRUE(early.hand_over([&given](MainThreadQueue::Task) { return ++given > 0; }));
    EXPECT_EQ(given, 0);
}

} // namespace
} // namespace qf
