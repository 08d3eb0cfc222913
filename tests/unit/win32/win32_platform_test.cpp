#include "toolkit/win32/win32_platform.h"

#include <windows.h>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace qf::win32 {
namespace {

// The real message loop: work posted from other threads runs on the loop's thread, in each
// thread's posting order, and nothing is posted once the loop has ended.
TEST(Win32Platform, work_posted_from_workers_runs_on_the_main_thread_in_order)
{
    auto platform = make_win32_platform(PlatformOptions {});
    ASSERT_TRUE(platform->init());
    DWORD const main_thread = GetCurrentThreadId();

    constexpr int workers = 4;
    constexpr int per_worker = 2000;
    std::vector<int> last_seen(workers, -1);
    int ran = 0;
    bool in_order = true;
    bool on_main_thread = true;
    std::vector<std::thread> threads;
    platform->run([&] {
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < per_worker; ++i) {
                    bool const posted = platform->post([&, w, i] {
                        on_main_thread = on_main_thread && GetCurrentThreadId() == main_thread;
                        in_order = in_order && last_seen[w] == i - 1;
                        last_seen[w] = i;
                        if (++ran == workers * per_worker)
                            platform->quit();
                    });
                    if (!posted)
                        return;
                }
            });
        }
    });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(ran, workers * per_worker);
    EXPECT_TRUE(in_order);
    EXPECT_TRUE(on_main_thread);
    std::atomic<bool> late_ran { false };
    EXPECT_FALSE(platform->post([&] { late_ran = true; }));
    EXPECT_FALSE(late_ran);
}

// Quit ends the queue where it stands: the task that asks for it finishes, the tasks queued behind
// it never run and are destroyed, and no post is accepted from then on.
TEST(Win32Platform, the_tasks_queued_behind_a_quit_never_run)
{
    auto platform = make_win32_platform(PlatformOptions {});
    ASSERT_TRUE(platform->init());
    bool behind_ran = false;
    bool posted_after_quit = true;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> const watch = held;
    platform->run([&] {
        ASSERT_TRUE(platform->post([&] {
            platform->quit();
            posted_after_quit = platform->post([&] { behind_ran = true; });
        }));
        ASSERT_TRUE(platform->post([&behind_ran, held] { behind_ran = *held == 0; }));
        held.reset();
    });

    EXPECT_FALSE(behind_ran);
    EXPECT_FALSE(posted_after_quit);
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace qf::win32
