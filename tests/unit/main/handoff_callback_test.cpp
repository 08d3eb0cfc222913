/*
 * Runs the hand-off callback and the sign-in handler together against an App built on a fake
 * platform, and checks what the windows are asked to do. The tests build the shell, open windows,
 * subscribe the handler where a link should be acted on, hand off a command line and drain the
 * platform before comparing. Windows record their requests as strings in order, so one vector
 * comparison covers both content and sequence. Where build, window, subscription and hand-off fall
 * in a test is often the very thing under test.
 */
#include "fake_platform.h"
#include "main/build_info.h"
#include "main/handoff_callback.h"
#include "main/signin_handler.h"
#include "services/deep_link_service.h"
#include "toolkit/app.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

constexpr std::pair<std::string_view, std::string_view> shell_plugins[] = {
    { "deep-link", R"({"desktop":{"schemes":["quillfen"]}})" },
};

// The running shell with its deep-link service, as the hand-off callback and the sign-in handler
// meet it.
struct HandoffShell : ::testing::Test {
    // The Bundle holds a pointer to this, so it is declared before app and is destroyed after it.
    ShellConfig config;
    testing::FakePlatform::Record platform_record;
    // Borrowed; ownership goes to the Builder in build, and the tests keep this pointer to drain
    // queued work.
    testing::FakePlatform* platform { nullptr };
    std::unique_ptr<App> app;
    DeepLinkService* deep_link { nullptr };

    // Returns void because ASSERT_TRUE needs that, so the results are handed over through the
    // fields. Call it before opening a window or using app.
    void build(std::vector<std::string> args)
    {
        config.identifier = "pro.quillfen.desktop";
        config.plugins = shell_plugins;
        Bundle bundle {};
        bundle.config = &config;
        auto owned = std::make_unique<testing::FakePlatform>(platform_record);
        // Taken before the move below, which leaves owned empty.
        platform = owned.get();
        Builder builder(std::move(owned));
        auto service = std::make_unique<DeepLinkService>(nullptr);
        deep_link = service.get();
        builder.register_service(std::move(service));
        auto built = builder.build(std::move(bundle), std::move(args));
        ASSERT_TRUE(built);
        app = std::move(*built);
    }

    testing::FakeWindow& open_main_window() { return open_window("main"); }

    testing::FakeWindow& open_window(std::string label)
    {
        WindowOptions options;
        options.label = std::move(label);
        options.visibility = Visibility::Hidden;
        auto created = app->create_window(std::move(options));
        // EXPECT rather than ASSERT, since a function that returns a value cannot use the fatal
        // form.
        EXPECT_TRUE(created);
        // The window just created is the last one recorded, so nothing may create another in
        // between.
        return *platform_record.windows.back();
    }

    // The token is pasted in unchanged, so pass it as it is spelled in the final address: a+b for
    // a link that carried a%20b.
    static std::string callback_request(std::string_view token)
    {
        return "navigate " + std::string(build_info::app_url) + "/auth/callback?token=" + std::string(token);
    }
};

TEST_F(HandoffShell, a_hand_off_shows_then_focuses_the_main_window)
{
    build({ "/opt/q" });
    auto& window = open_main_window();
    subscribe_signin_handler(*app, deep_link);
    on_handoff(*app, deep_link, { "/opt/q" }, "/home/ada");
    platform->drain();
    EXPECT_EQ(window.requests, (std::vector<std::string> { "show", "focus" }));
}

TEST_F(HandoffShell, a_hand_off_with_a_launch_presents_the_window_as_that_launch)
{
    build({ "/opt/q" });
    auto& window = open_main_window();
    subscribe_signin_handler(*app, deep_link);
    on_handoff(*app, deep_link, { "/opt/q" }, "/home/ada",
        LaunchActivation { .startup_id = "dock-1_TIME5", .activation_token = "wl" });
    platform->drain();
    // With an activation, one activate request takes the place of focus and carries both values,
    // joined by a bar.
    EXPECT_EQ(window.requests, (std::vector<std::string> { "show", "activate dock-1_TIME5|wl" }));
}

TEST_F(HandoffShell, a_hand_off_without_a_main_window_does_nothing)
{
    build({ "/opt/q" });
    on_handoff(*app, deep_link, { "/opt/q" }, "/home/ada");
    platform->drain();
    EXPECT_TRUE(platform_record.windows.empty());
}

TEST_F(HandoffShell, a_deep_link_without_a_main_window_leaves_other_windows_alone)
{
    build({ "/opt/q" });
    auto& other = open_window("other");
    subscribe_signin_handler(*app, deep_link);
    on_handoff(*app, deep_link, { "/opt/q", "quillfen://cb?token=abc" }, "/home/ada");
    platform->drain();
    EXPECT_TRUE(other.requests.empty());
}

TEST_F(HandoffShell, a_deep_link_handed_off_reaches_the_sign_in_callback)
{
    build({ "/opt/q" });
    auto& window = open_main_window();
    subscribe_signin_handler(*app, deep_link);
    on_handoff(*app, deep_link, { "/opt/q", "quillfen://cb?token=a%20b" }, "/home/ada");
    platform->drain();
    // The first show and focus come from the hand-off itself, the second pair from the sign-in
    // handler after it navigates. The token a%20b is decoded to "a b" and written again as a+b.
    EXPECT_EQ(
        window.requests, (std::vector<std::string> { "show", "focus", callback_request("a+b"), "show", "focus" }));
}

TEST_F(HandoffShell, a_hand_off_with_more_than_the_link_is_not_a_deep_link)
{
    build({ "/opt/q" });
    auto& window = open_main_window();
    subscribe_signin_handler(*app, deep_link);
    // The extra argument y after the link is enough to keep the sign-in callback from running; the
    // window still comes forward.
    on_handoff(*app, deep_link, { "/opt/q", "quillfen://cb?token=x", "y" }, "/home/ada");
    platform->drain();
    EXPECT_EQ(window.requests, (std::vector<std::string> { "show", "focus" }));
}

TEST_F(HandoffShell, a_deep_link_on_the_first_command_line_lands_once_the_handler_subscribes)
{
    build({ "/opt/q", "quillfen://auth?token=first" });
    auto& window = open_main_window();
    // Draining before anything subscribes shows that the waiting link survives a turn of the loop.
    platform->drain();
    EXPECT_TRUE(window.requests.empty());
    subscribe_signin_handler(*app, deep_link);
    platform->drain();
    EXPECT_EQ(window.requests, (std::vector<std::string> { callback_request("first"), "show", "focus" }));
}

TEST_F(HandoffShell, a_deep_link_handed_off_before_the_window_exists_is_held_for_the_handler)
{
    build({ "/opt/q" });
    on_handoff(*app, deep_link, { "/opt/q", "quillfen://cb?token=early" }, "/w");
    platform->drain();
    auto& window = open_main_window();
    subscribe_signin_handler(*app, deep_link);
    platform->drain();
    // No leading show and focus here: the hand-off ran when there was no window to present, and
    // only its link was kept.
    EXPECT_EQ(window.requests, (std::vector<std::string> { callback_request("early"), "show", "focus" }));
}

} // namespace
} // namespace qf
