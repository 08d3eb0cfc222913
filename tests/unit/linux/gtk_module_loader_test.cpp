#include "toolkit/build_stamp.h"
#include "toolkit/gtk/module_entry.h"
#include "toolkit/linux/gtk_module_loader.h"

#include <gtest/gtest.h>
#include <memory>

namespace qf {
namespace {

#ifdef QUILLFEN_GTK_MODULE_PATH
TEST(GtkModuleLoader, the_module_hands_out_its_factories_only_to_an_executable_of_its_own_build)
{
    auto const same = load_gtk_module(QUILLFEN_GTK_MODULE_PATH, build_stamp);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_NE(*same, nullptr);

    auto const other = load_gtk_module(QUILLFEN_GTK_MODULE_PATH, "0.9.0+0000000000000000");
    ASSERT_FALSE(other);
    auto const& message = other.error().message;
    EXPECT_NE(message.find("was built with another build"), std::string::npos) << message;
    EXPECT_NE(message.find(build_stamp), std::string::npos) << "names the module's build: " << message;
    EXPECT_NE(message.find("0.9.0+0000000000000000"), std::string::npos) << "names the executable's: " << message;
}
#endif

TEST(GtkModuleLoader, a_missing_module_is_an_error_that_names_it)
{
    auto const missing = load_gtk_module("/nonexistent/quillfen-gtk.so", build_stamp);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("/nonexistent/quillfen-gtk.so"), std::string::npos);
}

// The rule for tasks at quit (toolkit/main_thread_queue.h), as any of the Linux platforms keeps it:
// a queued task never runs and is destroyed at once, and a later post is refused.
void expect_nothing_runs_after_quit(Platform& platform)
{
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> const watch = held;
    bool ran = false;
    ASSERT_TRUE(platform.post([&ran, held] { ran = *held == 0; }));
    held.reset();
    EXPECT_FALSE(watch.expired());

    platform.quit();
    EXPECT_TRUE(watch.expired()) << "a worker waiting for a queued task learns at quit";
    EXPECT_FALSE(platform.post([&ran] { ran = true; }));
    EXPECT_FALSE(ran);
}

// Before the module is loaded the stand-in keeps the posted tasks itself.
TEST(GtkModuleLoader, tasks_posted_before_the_module_is_loaded_follow_the_loop_s_rule_at_quit)
{
    auto platform = make_module_platform(PlatformOptions {});
    expect_nothing_runs_after_quit(*platform);
}

#ifdef QUILLFEN_GTK_MODULE_PATH
// The module's own platform: its wake-up is a GLib idle source, which quit removes with the task.
// Neither needs a display.
TEST(GtkModuleLoader, the_module_s_platform_keeps_the_same_rule_at_quit)
{
    auto const entry = load_gtk_module(QUILLFEN_GTK_MODULE_PATH, build_stamp);
    ASSERT_TRUE(entry) << entry.error().message;
    auto platform = (*entry)->make_platform(PlatformOptions {});
    expect_nothing_runs_after_quit(*platform);
}
#endif

} // namespace
} // namespace qf
