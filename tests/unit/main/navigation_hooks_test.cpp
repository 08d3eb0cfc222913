/*
 * Checks how the navigation hook and the new-window hook sort addresses. App addresses stay in the
 * window, other web and mail addresses go to the external opener through OpenerService, and the
 * remaining schemes tried here go nowhere. The navigation hook answers with a decision, while the
 * new-window hook acts on the window or the opener itself. Both are told whether the page or a
 * user gesture started the request, which matters once the same address comes again.
 */
#include "fake_external_opener.h"
#include "fake_platform.h"
#include "fake_window.h"
#include "main/build_info.h"
#include "main/navigation_hooks.h"
#include "services/opener_service.h"
#include "toolkit/app.h"

#include <gtest/gtest.h>
#include <string>

namespace qf {
namespace {

using testing::FakeExternalOpener;
using testing::FakePlatform;
using testing::FakeWindow;

constexpr auto page = NavigationInitiator::Page;
constexpr auto gesture = NavigationInitiator::UserGesture;

class NavigationHooksTest : public ::testing::Test {
protected:
    void build(bool with_opener)
    {
        Builder builder(std::make_unique<FakePlatform>(m_record));
        // Without an opener, m_service stays null, and the hooks are then made from that null
        // pointer.
        if (with_opener) {
            auto opener = std::make_shared<FakeExternalOpener>();
            // Kept before the shared_ptr is moved into the service, so the test can read what was
            // opened.
            m_opener = opener.get();
            auto service = std::make_unique<OpenerService>(std::move(opener));
            m_service = service.get();
            builder.register_service(std::move(service));
        }
        auto app = builder.build(Bundle {}, {});
        ASSERT_TRUE(app);
        m_app = std::move(*app);
    }

    // Dereferences the result without a check, so pass only text that parses.
    static url::Url parse(std::string const& text) { return *url::Url::parse(text); }
    static std::string app_page(std::string_view path)
    {
        return "https://" + std::string(build_info::app_host) + std::string(path);
    }

    // Declared before m_app, so it is destroyed after the app whose platform was given it.
    FakePlatform::Record m_record;
    FakeExternalOpener* m_opener { nullptr };
    OpenerService* m_service { nullptr };
    std::unique_ptr<App> m_app;
    // Stands apart from the app: the hooks take the window as an argument, so the platform need
    // not create it.
    FakeWindow m_window { "main" };
};

TEST_F(NavigationHooksTest, navigations_that_leave_the_app_are_cancelled_and_safe_ones_handed_on)
{
    build(true);
    auto hook = navigation_hook(m_service);
    EXPECT_EQ(hook(m_window, parse("qfapp://localhost/splash.html"), page), NavigationDecision::Allow);
    EXPECT_EQ(hook(m_window, parse(app_page("/chat?x=1")), page), NavigationDecision::Allow);
    EXPECT_EQ(hook(m_window, parse("https://other.example/a"), page), NavigationDecision::Refuse);
    EXPECT_EQ(hook(m_window, parse("mailto:someone@example.com"), page), NavigationDecision::Refuse);
    // These are refused like the foreign links above but must not appear in the opened list below,
    // not even the quillfen scheme.
    for (auto const* unsafe : { "file:///etc/passwd", "javascript:alert(1)", "search-ms:query=x", "quillfen://x" })
        EXPECT_EQ(hook(m_window, parse(unsafe), page), NavigationDecision::Refuse) << unsafe;
    EXPECT_EQ(m_opener->opened,
        (std::vector<std::string> { "open https://other.example/a", "open mailto:someone@example.com" }));
    // Refusing or allowing is the hook's whole answer to the window; it sends no request of its
    // own.
    EXPECT_TRUE(m_window.requests.empty());
}

TEST_F(NavigationHooksTest, new_window_requests_load_in_the_window_or_open_externally)
{
    build(true);
    auto hook = new_window_hook(m_service);
    hook(m_window, parse(app_page("/c/1")), page);
    hook(m_window, parse("https://other.example/"), page);
    hook(m_window, parse("file:///home/user/secret.pdf"), page);
    hook(m_window, parse("data:text/html,x"), page);
    // An app address that asked for a new window becomes a navigation of the window that asked.
    // The file and data addresses leave no trace in either list.
    EXPECT_EQ(m_window.requests, std::vector<std::string> { "navigate " + app_page("/c/1") });
    EXPECT_EQ(m_opener->opened, std::vector<std::string> { "open https://other.example/" });
}

TEST_F(NavigationHooksTest, a_script_navigating_in_a_loop_opens_each_address_once_and_few_in_all)
{
    build(true);
    auto hook = navigation_hook(m_service);
    for (int i = 0; i < 5000; ++i)
        EXPECT_EQ(hook(m_window, parse("https://other.example/same"), page), NavigationDecision::Refuse);
    // 5000 page-started requests for one address lead to a single open.
    EXPECT_EQ(m_opener->opened.size(), 1u);
    // Here the addresses all differ, so recognising repeats is not enough and the burst limit has
    // to hold them back.
    for (int i = 0; i < 5000; ++i)
        EXPECT_EQ(
            hook(m_window, parse("https://other.example/" + std::to_string(i)), page), NavigationDecision::Refuse);
    // The 1 is the open left over from the first loop; the second loop may add at most one burst.
    EXPECT_LE(m_opener->opened.size(), 1u + OpenGuard::Limits {}.burst);
}

TEST_F(NavigationHooksTest, a_second_click_on_a_refused_link_opens_it_again_and_a_script_repeat_does_not)
{
    build(true);
    auto hook = navigation_hook(m_service);
    auto const link = parse("https://other.example/docs");
    EXPECT_EQ(hook(m_window, link, gesture), NavigationDecision::Refuse);
    EXPECT_EQ(hook(m_window, link, page), NavigationDecision::Refuse);
    EXPECT_EQ(hook(m_window, link, gesture), NavigationDecision::Refuse);
    new_window_hook(m_service)(m_window, link, gesture);
    // Four requests, three opens: the first click, the second click and the new-window click open
    // the link, while the page's own repeat between the clicks does not.
    EXPECT_EQ(m_opener->opened, std::vector<std::string>(3, "open https://other.example/docs"));
    EXPECT_TRUE(m_window.requests.empty());
}

TEST_F(NavigationHooksTest, without_an_opener_service_nothing_leaves_and_nothing_opens)
{
    build(false);
    // A null service changes only what happens to outside links: they are still refused, and app
    // addresses are still allowed.
    EXPECT_EQ(navigation_hook(m_service)(m_window, parse("https://other.example/"), page), NavigationDecision::Refuse);
    EXPECT_EQ(navigation_hook(m_service)(m_window, parse(app_page("/")), page), NavigationDecision::Allow);
    new_window_hook(m_service)(m_window, parse("https://other.example/"), page);
    EXPECT_TRUE(m_window.requests.empty());
}

} // namespace
} // namespace qf
